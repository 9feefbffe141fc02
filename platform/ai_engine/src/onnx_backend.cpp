// ONNX models through OpenCV DNN. Tensor names, shapes and element types come
// from the engine configuration; every buffer handed in is checked against
// them before a byte is read or written.
#include "ai_engine/onnx_backend.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "logger/logger.h"

namespace nuvexia::alg::common {
namespace {

std::string ShapeText(const std::vector<int64_t>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

// OpenCV depth of an element type code; -1 when the engine cannot carry it.
int CvDepthOf(int32_t type_code) {
  switch (type_code) {
    case 0:
      return CV_8U;
    case 1:
      return CV_16F;
    case 2:
      return CV_32F;
    case 3:
      return CV_32S;
    case 5:
      return CV_64F;
    default:
      return -1;  // 4 (64-bit integers) and unknown codes
  }
}

bool ToCvShape(const std::vector<int64_t>& shape, std::vector<int>& out) {
  out.clear();
  for (int64_t d : shape) {
    if (d <= 0 || d > INT32_MAX) return false;
    out.push_back(static_cast<int>(d));
  }
  if (out.empty()) out.push_back(1);
  return true;
}

class OnnxBackend : public AIEngineBackend {
 public:
  int Init(const AIEngineConfig& config) override;
  int DoInference(std::map<std::string, AIBuff>& inputs,
                  std::map<std::string, AIBuff>& outputs) override;

 private:
  struct Tensor {
    std::string name;
    std::vector<int64_t> shape;
    int32_t type = 2;
    size_t bytes = 0;
  };

  bool DescribeTensors(const std::map<std::string, std::vector<int64_t>>& shapes,
                       const std::map<std::string, int32_t>& types, const char* what,
                       std::vector<Tensor>& out) const;
  int Run(std::map<std::string, AIBuff>& inputs, std::map<std::string, AIBuff>& outputs);

  std::mutex mutex_;  // cv::dnn::Net is not safe to run from two threads
  cv::dnn::Net net_;
  std::string model_path_;
  std::vector<Tensor> inputs_;
  std::vector<Tensor> outputs_;
  std::vector<std::string> output_names_;
};

bool OnnxBackend::DescribeTensors(const std::map<std::string, std::vector<int64_t>>& shapes,
                                  const std::map<std::string, int32_t>& types, const char* what,
                                  std::vector<Tensor>& out) const {
  out.clear();
  if (shapes.empty()) {
    LOG_ERROR("engine %s: no %s shapes configured", model_path_.c_str(), what);
    return false;
  }
  for (const auto& [name, shape] : shapes) {
    Tensor t;
    t.name = name;
    t.shape = shape;
    auto it = types.find(name);
    t.type = it == types.end() ? 2 : it->second;
    std::vector<int> dims;
    if (!ToCvShape(shape, dims)) {
      LOG_ERROR("engine %s: %s tensor %s has an invalid shape %s", model_path_.c_str(), what,
                name.c_str(), ShapeText(shape).c_str());
      return false;
    }
    if (CvDepthOf(t.type) < 0) {
      LOG_ERROR("engine %s: %s tensor %s has unsupported type code %d", model_path_.c_str(), what,
                name.c_str(), t.type);
      return false;
    }
    const std::optional<size_t> bytes = TensorBytes(shape, t.type);
    if (!bytes) {
      LOG_ERROR("engine %s: %s tensor %s of shape %s and type %d is too large", model_path_.c_str(),
                what, name.c_str(), ShapeText(shape).c_str(), t.type);
      return false;
    }
    t.bytes = *bytes;
    out.push_back(t);
  }
  return true;
}

int OnnxBackend::Init(const AIEngineConfig& config) {
  model_path_ = config.model_path;
  struct stat st {};
  if (config.model_path.empty() || ::stat(config.model_path.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    LOG_ERROR("engine model file %s not found", config.model_path.c_str());
    return -1;
  }
  if (!DescribeTensors(config.input_shape, config.input_type, "input", inputs_) ||
      !DescribeTensors(config.output_shape, config.output_type, "output", outputs_)) {
    return -2;
  }
  output_names_.clear();
  for (const auto& t : outputs_) output_names_.push_back(t.name);
  try {
    net_ = cv::dnn::readNetFromONNX(config.model_path);
  } catch (const cv::Exception& e) {
    LOG_ERROR("engine model %s cannot be loaded: %s", config.model_path.c_str(), e.what());
    return -3;
  }
  if (net_.empty()) {
    LOG_ERROR("engine model %s holds no network", config.model_path.c_str());
    return -3;
  }
  net_.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);

  // One run on zeros proves that the configured names and shapes fit the model
  // before any caller relies on them.
  std::map<std::string, AIBuff> in;
  std::map<std::string, AIBuff> out;
  for (const auto& t : inputs_) {
    AIBuff b;
    b.type = t.type;
    b.data->assign(t.bytes, 0);
    in[t.name] = b;
  }
  if (Run(in, out) != 0) {
    LOG_ERROR("engine model %s does not accept the configured tensors", config.model_path.c_str());
    net_ = cv::dnn::Net();
    return -4;
  }
  return 0;
}

int OnnxBackend::DoInference(std::map<std::string, AIBuff>& inputs,
                             std::map<std::string, AIBuff>& outputs) {
  if (net_.empty()) {
    LOG_ERROR("engine %s: inference before a successful Init", model_path_.c_str());
    return -1;
  }
  return Run(inputs, outputs);
}

int OnnxBackend::Run(std::map<std::string, AIBuff>& inputs,
                     std::map<std::string, AIBuff>& outputs) {
  // Check every buffer before touching the network.
  for (const auto& t : inputs_) {
    auto it = inputs.find(t.name);
    if (it == inputs.end() || !it->second.data) {
      LOG_ERROR("engine %s: input tensor %s missing", model_path_.c_str(), t.name.c_str());
      return 1;
    }
    const AIBuff& b = it->second;
    if (!b.shape.empty() && b.shape != t.shape) {
      LOG_ERROR("engine %s: input %s has shape %s, the model takes %s", model_path_.c_str(),
                t.name.c_str(), ShapeText(b.shape).c_str(), ShapeText(t.shape).c_str());
      return 2;
    }
    if (b.data->size() != t.bytes) {
      LOG_ERROR("engine %s: input %s holds %zu bytes, shape %s of type %d needs %zu",
                model_path_.c_str(), t.name.c_str(), b.data->size(), ShapeText(t.shape).c_str(),
                t.type, t.bytes);
      return 3;
    }
  }
  for (const auto& t : outputs_) {
    auto it = outputs.find(t.name);
    if (it == outputs.end()) continue;  // made below
    const AIBuff& b = it->second;
    if (b.data && !b.data->empty() && b.data->size() != t.bytes) {
      LOG_ERROR("engine %s: output %s holds %zu bytes, shape %s of type %d needs %zu",
                model_path_.c_str(), t.name.c_str(), b.data->size(), ShapeText(t.shape).c_str(),
                t.type, t.bytes);
      return 4;
    }
  }

  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<cv::Mat> results;
  try {
    for (const auto& t : inputs_) {
      std::vector<int> dims;
      ToCvShape(t.shape, dims);
      AIBuff& b = inputs.at(t.name);
      cv::Mat raw(static_cast<int>(dims.size()), dims.data(), CvDepthOf(t.type), b.data->data());
      if (raw.depth() == CV_32F) {
        net_.setInput(raw, t.name);  // copied by the network
      } else {
        cv::Mat blob;
        raw.convertTo(blob, CV_32F);
        net_.setInput(blob, t.name);
      }
    }
    net_.forward(results, output_names_);
  } catch (const cv::Exception& e) {
    LOG_ERROR("engine %s: inference failed: %s", model_path_.c_str(), e.what());
    return 5;
  }
  if (results.size() != outputs_.size()) {
    LOG_ERROR("engine %s: model gave %zu outputs, %zu configured", model_path_.c_str(),
              results.size(), outputs_.size());
    return 6;
  }
  for (size_t i = 0; i < outputs_.size(); ++i) {
    const Tensor& t = outputs_[i];
    const cv::Mat& r = results[i];
    if (r.total() != ElementCount(t.shape)) {
      LOG_ERROR("engine %s: output %s has %zu elements, shape %s needs %zu", model_path_.c_str(),
                t.name.c_str(), static_cast<size_t>(r.total()), ShapeText(t.shape).c_str(),
                ElementCount(t.shape));
      return 7;
    }
  }
  for (size_t i = 0; i < outputs_.size(); ++i) {
    const Tensor& t = outputs_[i];
    cv::Mat converted = results[i].isContinuous() ? results[i] : results[i].clone();
    if (converted.depth() != CvDepthOf(t.type)) {
      cv::Mat typed;
      converted.convertTo(typed, CvDepthOf(t.type));
      converted = typed;
    }
    AIBuff& b = outputs[t.name];
    if (!b.data) b.data = std::make_shared<std::vector<uint8_t>>();
    if (b.data->size() != t.bytes) b.data->assign(t.bytes, 0);
    b.shape = t.shape;
    b.type = t.type;
    std::memcpy(b.data->data(), converted.ptr(), t.bytes);
  }
  return 0;
}

}  // namespace

std::unique_ptr<AIEngineBackend> MakeOnnxBackend() { return std::make_unique<OnnxBackend>(); }

}  // namespace nuvexia::alg::common
