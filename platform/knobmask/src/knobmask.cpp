#include "knobmask/knobmask.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include <yaml-cpp/yaml.h>

#include "logger/logger.h"
#include "segmentation/image_preprocess.h"
#include "segmentation/model/yolov8_postprocess.h"

namespace nuvexia::perception::knobmask {

namespace {

using nuvexia::alg::common::AIBuff;
using Clock = std::chrono::steady_clock;

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

AIBuff ZeroBuffer(size_t bytes) {
  AIBuff buffer;
  buffer.data->assign(bytes, 0);
  return buffer;
}

}  // namespace

bool Knobmask::Init(const KnobmaskConfig& config) {
  ready_ = false;
  try {
    config_ = std::make_shared<KnobmaskConfig>(config);
    engine_ = std::make_shared<nuvexia::alg::common::AIEngine>();
    const auto& engine_config = config_->engine_config;
    if (engine_->Init(engine_config) < 0) {
      LOG_ERROR("Init knobmask model failed");
      return false;
    }
    inputs_.clear();
    outputs_.clear();
    for (const auto& [name, length] : engine_config.input_len) {
      inputs_[name] = ZeroBuffer(static_cast<size_t>(std::max<int32_t>(length, 0)));
    }
    for (const auto& [name, length] : engine_config.output_len) {
      (void)length;  // sizes come from the shape and element type
      AIBuff buffer;
      buffer.shape = engine_config.output_shape.at(name);
      buffer.type = engine_config.output_type.at(name);
      buffer.data->assign(nuvexia::alg::common::ElementCount(buffer.shape) *
                              nuvexia::alg::common::ElementSize(buffer.type),
                          0);
      outputs_[name] = buffer;
    }
    const YAML::Node post_process = YAML::LoadFile(config_->post_process_config_path);
    std::vector<cv::Size> sizes;
    for (const auto& [key, camera] : config_->camera_infos) {
      (void)key;
      sizes.emplace_back(camera.width, camera.height);
    }
    decoder_ =
        std::make_shared<nuvexia::model::Yolov8Postprocess>(post_process, engine_config, sizes);
  } catch (const std::exception& e) {
    LOG_ERROR("Init knobmask failed: %s", e.what());
    return false;
  }
  ready_ = true;
  return true;
}

bool Knobmask::RunInference(const ImageMap& images, knobmask_data::KnobmaskResData& decoded) {
  const auto color = images.find("color");
  if (color == images.end() || !color->second || color->second->empty()) {
    LOG_ERROR("knobmask needs a colour image under \"color\"");
    return false;
  }
  // The model sees the colour image only.
  const ImageMap model_images{{"color", color->second}};
  for (const auto& [name, shape] : config_->engine_config.input_shape) {
    const auto input = inputs_.find(name);
    if (shape.size() < 4 || input == inputs_.end()) {
      LOG_ERROR("knobmask input %s has no buffer or a short shape", name.c_str());
      return false;
    }
    const cv::Size size(static_cast<int>(shape[3]), static_cast<int>(shape[2]));
    if (!segmentation::PreProcessImages(model_images, input->second, size)) {
      LOG_ERROR("PreProcess error");
      return false;
    }
  }
  auto start = Clock::now();
  const int status = engine_->DoInference(inputs_, outputs_);
  LOG_INFO("%s cost time is %f ms.", "handle seg inference", MillisSince(start));
  if (status != 0) {
    LOG_ERROR_FMT("Handle seg inference status is {}", status);
    return false;
  }
  start = Clock::now();
  decoder_->PostProcess(outputs_, decoded.objects);
  LOG_INFO("%s cost time is %f ms.", "handle seg postprocess", MillisSince(start));
  return true;
}

bool Knobmask::DoInference(const ImageMap& images, const Eigen::Quaterniond q,
                           const Eigen::Vector3d t, const cv::Matx33d K,
                           const knobmask_data::ToiletInfo& toilet_info,
                           const knobmask_data::ToiletInfo& toilet_info_2, const std::string task,
                           std::shared_ptr<knobmask_data::ToiletHandleStatusResultData>& result) {
  (void)q, (void)t, (void)K, (void)toilet_info, (void)toilet_info_2, (void)task;
  if (!ready_) {
    LOG_ERROR("knobmask DoInference before a successful Init");
    return false;
  }
  if (!result) {
    LOG_ERROR("knobmask DoInference needs a result record");
    return false;
  }
  try {
    knobmask_data::KnobmaskResData decoded;
    if (!RunInference(images, decoded)) return false;
    if (export_point_lists) {
      const std::vector<nuvexia::model::Object> none;
      result->label_masks = MergeLabelMasks(decoded.objects.empty() ? none : decoded.objects[0],
                                            images.at("color")->size());
    }
  } catch (const std::exception& e) {
    LOG_ERROR("knobmask DoInference failed: %s", e.what());
    return false;
  }
  return true;
}

std::map<int32_t, cv::Mat> MergeLabelMasks(const std::vector<nuvexia::model::Object>& objects,
                                           const cv::Size& size) {
  std::map<int32_t, cv::Mat> masks;
  for (const auto& object : objects) {
    if (object.mask.size() != size || object.mask.type() != CV_8UC1) continue;
    auto [it, fresh] = masks.try_emplace(object.label);
    if (fresh) it->second = cv::Mat::zeros(size, CV_8UC1);
    it->second.setTo(255, object.mask);
  }
  return masks;
}

}  // namespace nuvexia::perception::knobmask
