// Inference engine: runs one neural model per engine object. Tensors travel by
// name in AIBuff records whose layout is fixed by the engine configuration.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace nuvexia::alg::common {

// One tensor: shared bytes, element type code and shape. Copies share the bytes.
struct AIBuff {
  std::shared_ptr<std::vector<uint8_t>> data = std::make_shared<std::vector<uint8_t>>();
  int32_t type = 2;    // element type code, see ElementSize
  int32_t format = 0;  // data-format code; the engine's own
  int32_t zero_point = 0;
  int32_t reserved = 0;
  std::vector<int64_t> shape;
};

// Bytes per element for a type code: 0 -> 1, 1 -> 2, 2 -> 4, 3 -> 4, 4 -> 8,
// 5 -> 8, any other -> 4.
size_t ElementSize(int32_t type_code);

// Number of elements of a shape (1 for an empty shape); 0 when a dimension is
// negative or the product does not fit a size_t.
size_t ElementCount(const std::vector<int64_t>& shape);

// Bytes of a tensor of this shape and type code, when every dimension is
// positive and the size fits the engine's 32-bit tensor lengths; nullopt
// otherwise.
std::optional<size_t> TensorBytes(const std::vector<int64_t>& shape, int32_t type_code);

struct AIEngineConfig {
  std::string model_path;
  std::map<std::string, int32_t> input_len;   // bytes by tensor name
  std::map<std::string, int32_t> output_len;  // bytes by tensor name
  bool rk_want_float_flag = false;
  int32_t framework = 0;
  std::map<std::string, std::vector<int64_t>> input_shape;
  std::map<std::string, std::vector<int64_t>> output_shape;
  std::map<std::string, int32_t> input_format;
  std::map<std::string, int32_t> output_format;
  std::map<std::string, int32_t> input_type;
  std::map<std::string, int32_t> output_type;
};

// What actually runs a model. The default backend runs ONNX files through
// OpenCV DNN; tests may register their own for a framework code.
class AIEngineBackend {
 public:
  virtual ~AIEngineBackend() = default;
  virtual int Init(const AIEngineConfig& config) = 0;
  virtual int DoInference(std::map<std::string, AIBuff>& inputs,
                          std::map<std::string, AIBuff>& outputs) = 0;
};

class AIEngine {
 public:
  using BackendFactory = std::function<std::unique_ptr<AIEngineBackend>()>;

  AIEngine();
  ~AIEngine();
  AIEngine(const AIEngine&) = delete;
  AIEngine& operator=(const AIEngine&) = delete;

  // 0 when the model is ready; negative on any failure (logged).
  int Init(const AIEngineConfig& config);
  // 0 on success; non-zero when not initialised or the tensors do not fit.
  int DoInference(std::map<std::string, AIBuff>& inputs, std::map<std::string, AIBuff>& outputs);

  // Test hook: engines whose configuration names this framework code are
  // served by the factory's backend instead of the default one.
  static void RegisterBackend(int32_t framework, BackendFactory factory);
  static void UnregisterBackend(int32_t framework);

 private:
  std::unique_ptr<AIEngineBackend> backend_;
};

}  // namespace nuvexia::alg::common
