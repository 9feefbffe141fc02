#include "ai_engine/onnx_backend.h"

namespace nuvexia::alg::common {
namespace {

// Placeholder until the OpenCV DNN backend lands: refuses every model.
class UnavailableBackend : public AIEngineBackend {
 public:
  int Init(const AIEngineConfig&) override { return -1; }
  int DoInference(std::map<std::string, AIBuff>&, std::map<std::string, AIBuff>&) override {
    return -1;
  }
};

}  // namespace

std::unique_ptr<AIEngineBackend> MakeOnnxBackend() { return std::make_unique<UnavailableBackend>(); }

}  // namespace nuvexia::alg::common
