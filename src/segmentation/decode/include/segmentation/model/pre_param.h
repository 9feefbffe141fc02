// Letterbox mapping between one source image and the square model input.
#pragma once

#include <opencv2/core.hpp>

namespace nuvexia::model {

struct PreParam {
  float scale = 1.0f;  // source pixels per model pixel
  float pad_x = 0.0f;  // model pixels left of the image (may be a half pixel)
  float pad_y = 0.0f;  // model pixels above the image (may be a half pixel)
  float src_height = 0.0f;
  float src_width = 0.0f;
};

// The mapping of a source image of size src fitted (aspect kept, centred)
// into a model input of size model.
PreParam CreatePreParm(cv::Size src, cv::Size model);

}  // namespace nuvexia::model
