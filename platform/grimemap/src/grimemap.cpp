#include "grimemap/grimemap.h"

#include <algorithm>
#include <chrono>

#include <opencv2/core.hpp>
#include <yaml-cpp/yaml.h>

#include "segmentation/image_preprocess.h"
#include "logger/logger.h"

namespace nuvexia::perception::grimemap {
namespace {

using nuvexia::alg::common::AIBuff;
using nuvexia::alg::common::AIEngineConfig;

AIBuff ZeroBuffer(const std::vector<int64_t>& shape, int32_t type) {
  AIBuff buffer;
  buffer.shape = shape;
  buffer.type = type;
  const size_t count = nuvexia::alg::common::ElementCount(shape);
  buffer.data->assign(count * nuvexia::alg::common::ElementSize(type), 0);
  return buffer;
}

int32_t TypeOf(const std::map<std::string, int32_t>& types, const std::string& name) {
  const auto it = types.find(name);
  return it == types.end() ? 2 : it->second;
}

// Model input size (width, height) of one input shape [batch, 3, h, w].
bool InputSize(const std::vector<int64_t>& shape, cv::Size& size) {
  if (shape.size() < 4 || shape[2] <= 0 || shape[3] <= 0) return false;
  size = cv::Size(static_cast<int>(shape[3]), static_cast<int>(shape[2]));
  return true;
}

void AppendObject(const nuvexia::model::Object& object, int key,
                  grimemap_data::DirtyStatusResultData& result) {
  const cv::Rect_<float>& b = object.box;
  result.boxes.push_back({b.x, b.y, b.x + b.width, b.y + b.height});
  result.confidences.push_back(object.prob);
  result.class_ids.push_back(object.label);
  const int area = object.mask.empty() ? 0 : cv::countNonZero(object.mask);
  result.areas.push_back(static_cast<float>(area));
  result.masks[key] = object.mask;
}

}  // namespace

// Images may come from files of any size, not only from the configured
// camera: each batch slot's letterbox follows the image actually given.
void Grimemap::FitLetterboxes(const ImageMap& inputs, const cv::Size& model_size) {
  size_t slot = 0;
  for (const auto& [key, image] : inputs) {
    if (key.find("depth") != std::string::npos) continue;
    if (slot >= decoder_->pre_params.size()) break;
    decoder_->pre_params[slot++] = nuvexia::model::CreatePreParm(image->size(), model_size);
  }
}

bool Grimemap::Init(const GrimemapConfig& config) {
  ready_ = false;
  config_ = config;
  const AIEngineConfig& engine_config = config_.engine_config;
  if (config_.camera_infos.empty() || engine_config.input_shape.empty()) {
    LOG_ERROR("Init grimemap failed: no camera or no model input configured");
    return false;
  }
  engine_ = std::make_shared<nuvexia::alg::common::AIEngine>();
  if (engine_->Init(engine_config) < 0) {
    LOG_ERROR("Init grimemap model failed");
    return false;
  }
  inputs_.clear();
  outputs_.clear();
  for (const auto& [name, shape] : engine_config.input_shape) {
    inputs_[name] = ZeroBuffer(shape, TypeOf(engine_config.input_type, name));
  }
  for (const auto& [name, shape] : engine_config.output_shape) {
    outputs_[name] = ZeroBuffer(shape, TypeOf(engine_config.output_type, name));
  }

  const YAML::Node post_process = YAML::LoadFile(config_.post_process_config_path);
  std::vector<cv::Size> sizes;
  for (const auto& [key, camera] : config_.camera_infos) {
    (void)key;
    sizes.emplace_back(camera.width, camera.height);
  }
  try {
    decoder_ =
        std::make_shared<nuvexia::model::Yolov8Postprocess>(post_process, engine_config, sizes);
  } catch (const nuvexia::model::BatchMismatchError& e) {
    LOG_ERROR("Init grimemap decoder failed: %s", e.what());
    return false;
  }
  ready_ = true;
  return true;
}

bool Grimemap::DoInference(const ImageMap& inputs,
                           std::shared_ptr<grimemap_data::DirtyStatusResultData>& result) {
  if (!ready_) {
    LOG_ERROR("grimemap inference before a successful Init");
    return false;
  }
  if (!result) {
    LOG_ERROR("grimemap inference without a result record");
    return false;
  }
  cv::Size model_size;
  for (const auto& [name, shape] : config_.engine_config.input_shape) {
    if (!InputSize(shape, model_size) ||
        !segmentation::PreProcessImages(inputs, inputs_.at(name), model_size)) {
      LOG_ERROR("grimemap PreProcess error");
      return false;
    }
  }
  FitLetterboxes(inputs, model_size);
  const int status = engine_->DoInference(inputs_, outputs_);
  if (status != 0) {
    LOG_ERROR_FMT("Dirty seg detection inference status is {}", status);
    return false;
  }
  std::vector<std::vector<nuvexia::model::Object>> objects;
  decoder_->PostProcess(outputs_, objects);
  if (objects.empty()) return true;
  int key = 0;
  for (const auto& object : objects.front()) AppendObject(object, key++, *result);
  return true;
}

}  // namespace nuvexia::perception::grimemap
