// The shared segmentation decoder's calls this detector makes, in one place.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "ai_engine/ai_engine.h"
#include "segmentation/image_preprocess.h"
#include "segmentation/model/yolov8_postprocess.h"

namespace nuvexia::perception::knobmask {

// The colour images scaled and padded into the model's square input.
inline bool SegmentationPreProcess(const std::map<std::string, std::shared_ptr<cv::Mat>>& images,
                                   nuvexia::alg::common::AIBuff& input, const cv::Size& size) {
  return segmentation::PreProcessImages(images, input, size);
}

}  // namespace nuvexia::perception::knobmask
