#include "ai_engine/ai_engine.h"

#include <limits>
#include <mutex>

#include "ai_engine/onnx_backend.h"
#include "logger/logger.h"

namespace nuvexia::alg::common {
namespace {

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

std::map<int32_t, AIEngine::BackendFactory>& Registry() {
  static std::map<int32_t, AIEngine::BackendFactory> r;
  return r;
}

}  // namespace

size_t ElementSize(int32_t type_code) {
  switch (type_code) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 4;
    case 3:
      return 4;
    case 4:
      return 8;
    case 5:
      return 8;
    default:
      return 4;
  }
}

size_t ElementCount(const std::vector<int64_t>& shape) {
  size_t n = 1;
  for (int64_t d : shape) {
    if (d < 0) return 0;
    if (__builtin_mul_overflow(n, static_cast<size_t>(d), &n)) return 0;
  }
  return n;
}

std::optional<size_t> TensorBytes(const std::vector<int64_t>& shape, int32_t type_code) {
  size_t bytes = ElementSize(type_code);
  for (int64_t d : shape) {
    if (d <= 0) return std::nullopt;
    if (__builtin_mul_overflow(bytes, static_cast<size_t>(d), &bytes)) return std::nullopt;
  }
  if (bytes > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
  return bytes;
}

AIEngine::AIEngine() = default;
AIEngine::~AIEngine() = default;

int AIEngine::Init(const AIEngineConfig& config) {
  BackendFactory factory;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto it = Registry().find(config.framework);
    if (it != Registry().end()) factory = it->second;
  }
  std::unique_ptr<AIEngineBackend> backend = factory ? factory() : MakeOnnxBackend();
  if (!backend) {
    LOG_ERROR("engine for framework %d cannot be created", config.framework);
    return -1;
  }
  int rc = backend->Init(config);
  if (rc != 0) {
    LOG_ERROR("engine for model %s not ready (%d)", config.model_path.c_str(), rc);
    backend_.reset();
    return rc < 0 ? rc : -rc;
  }
  backend_ = std::move(backend);
  return 0;
}

int AIEngine::DoInference(std::map<std::string, AIBuff>& inputs,
                          std::map<std::string, AIBuff>& outputs) {
  if (!backend_) {
    LOG_ERROR("engine inference before a successful Init");
    return -1;
  }
  return backend_->DoInference(inputs, outputs);
}

void AIEngine::RegisterBackend(int32_t framework, BackendFactory factory) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry()[framework] = std::move(factory);
}

void AIEngine::UnregisterBackend(int32_t framework) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().erase(framework);
}

}  // namespace nuvexia::alg::common
