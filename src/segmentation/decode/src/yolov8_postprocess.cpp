#include "segmentation/model/yolov8_postprocess.h"

#include <limits>
#include <string>

#include "logger/logger.h"

namespace nuvexia::model {
namespace {

int32_t Narrow(int64_t value, const std::string& what) {
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw std::invalid_argument(what + " does not fit in 32 bits: " + std::to_string(value));
  }
  return static_cast<int32_t>(value);
}

// Elements per batch image: dimensions 1 x 2 x 3.
int32_t SliceElements(const std::string& name, const std::vector<int64_t>& shape) {
  if (shape.at(1) < 0 || shape.at(2) < 0 || shape.at(3) < 0) {
    throw std::invalid_argument("tensor " + name + " has a negative dimension");
  }
  return Narrow(shape[1] * shape[2] * shape[3], "elements of tensor " + name);
}

std::string HeadName(int head, const char* suffix) {
  return "output" + std::to_string(head) + suffix;
}

}  // namespace

Yolov8Postprocess::Yolov8Postprocess(const YAML::Node& post_process,
                                     const nuvexia::alg::common::AIEngineConfig& engine_config,
                                     const std::vector<cv::Size>& input_size,
                                     const DecodeRules& decode_rules)
    : CvModel(engine_config), rules(decode_rules) {
  const auto& output_shape = engine_config_.output_shape;
  class_num = Narrow(output_shape.at("output0_class").at(1), "class count");
  const std::vector<int64_t>& proto_shape = output_shape.at("proto");
  seg_channels = Narrow(proto_shape.at(1), "prototype count");
  batch_num = Narrow(proto_shape.at(0), "batch size");

  conf_threshold = post_process["conf_thres"].as<float>();
  nms_threshold = post_process["nms_thres"].as<float>();
  topk = post_process["topk"].as<int>();

  for (const auto& [name, shape] : output_shape) {
    offset[name] = SliceElements(name, shape);
    LOG_INFO_FMT("offset[{}] = {}", name, offset[name]);
  }

  // A wrong camera count is a configuration error of the caller: refuse it
  // instead of ending the process.
  if (batch_num != static_cast<int32_t>(input_size.size())) {
    LOG_ERROR_FMT(
        "batch_num is not equal to input_size.size(), batch_num: {}, input_size.size(): {}",
        batch_num, input_size.size());
    throw BatchMismatchError("model batch " + std::to_string(batch_num) + " but " +
                             std::to_string(input_size.size()) + " camera(s) configured");
  }

  const std::vector<int64_t>& image_shape = engine_config_.input_shape.at("images");
  const int32_t width = Narrow(image_shape.at(3), "model input width");
  const int32_t height = Narrow(image_shape.at(2), "model input height");
  // The pre-processing fills a square and the masks are cut from a square
  // prototype grid.
  if (width <= 0 || width != height) {
    throw std::invalid_argument("model input must be square, got " + std::to_string(width) + " x " +
                                std::to_string(height));
  }
  for (int32_t b = 0; b < batch_num; ++b) {
    pre_params.push_back(CreatePreParm(input_size[b], cv::Size(width, height)));
  }
  seg_width = width / 4;
  seg_height = height / 4;

  // Check once that every tensor slice holds what decoding reads from it, so
  // that no model output can send a read outside its buffer.
  if (class_num <= 0 || seg_channels <= 0) {
    throw std::invalid_argument("class and prototype counts must be positive");
  }
  if (static_cast<int64_t>(offset.at("proto")) !=
      static_cast<int64_t>(seg_channels) * seg_width * seg_height) {
    throw std::invalid_argument("proto grid does not match the model input / 4");
  }
  const int64_t bins = output_shape.at("output0_box").at(1) / 4;
  if (bins <= 0) throw std::invalid_argument("output0_box has no side bins");
  for (int head = 0; head < 3; ++head) {
    const std::vector<int64_t>& box_shape = output_shape.at(HeadName(head, "_box"));
    const int64_t grid = box_shape.at(2) * box_shape.at(3);
    const auto too_small = [&](const char* suffix, int64_t per_cell) {
      return static_cast<int64_t>(offset.at(HeadName(head, suffix))) < per_cell * grid;
    };
    if (too_small("_box", 4 * bins) || too_small("_class", class_num) ||
        too_small("_class_argmax", 1) || too_small("_mask", seg_channels)) {
      throw std::invalid_argument("tensors of head " + std::to_string(head) +
                                  " are smaller than their grid needs");
    }
  }

  LOG_INFO_FMT(
      "seg_channels = {}, seg_size =[{}, {}], conf_threshold = {}, nms_threshold = {}, topk = {}, "
      "class_num = {}, batch_num = {}",
      seg_channels, seg_width, seg_height, conf_threshold, nms_threshold, topk, class_num,
      batch_num);
}

}  // namespace nuvexia::model
