// Decoder of the close-range segmentation model: the shared decoder with the
// close-range rules (topk is an on/off switch, an empty argmax tensor yields
// nothing from its head, masks from the whole prototype grid).
#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <yaml-cpp/yaml.h>

#include "ai_engine/ai_engine.h"
#include "segmentation/model/yolov8_postprocess.h"

namespace nuvexia::model {

inline DecodeRules CloseRangeDecodeRules() {
  DecodeRules rules;
  rules.topk_caps = false;
  rules.empty_argmax_skips_head = true;
  rules.whole_grid_masks = true;
  return rules;
}

class ToiletClosePcrPostprocess : public Yolov8Postprocess {
 public:
  // Throws as Yolov8Postprocess's constructor does (BatchMismatchError for a
  // camera count that differs from the model's batch).
  ToiletClosePcrPostprocess(const YAML::Node& post_process,
                            const nuvexia::alg::common::AIEngineConfig& engine_config,
                            const std::vector<cv::Size>& input_size)
      : Yolov8Postprocess(post_process, engine_config, input_size, CloseRangeDecodeRules()) {}
};

}  // namespace nuvexia::model
