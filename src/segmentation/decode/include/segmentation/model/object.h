// One decoded detection of a segmentation model.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace nuvexia::model {

struct Object {
  cv::Rect_<float> box;  // source image pixels: x, y, width, height
  int32_t label = 0;     // class id (a fine class)
  float prob = 0.0f;     // class probability, 0..1
  cv::Mat mask;          // CV_8UC1 of the full source size: 255 inside the object, 0 elsewhere
};

}  // namespace nuvexia::model
