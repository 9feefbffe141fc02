#include "segmentation/model/pre_param.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace nuvexia::model {

PreParam CreatePreParm(cv::Size src, cv::Size model) {
  if (src.width <= 0 || src.height <= 0 || model.width <= 0 || model.height <= 0) {
    throw std::invalid_argument("CreatePreParm: sizes must be positive, source " +
                                std::to_string(src.width) + " x " + std::to_string(src.height) +
                                ", model " + std::to_string(model.width) + " x " +
                                std::to_string(model.height));
  }
  const float rw = static_cast<float>(model.width) / static_cast<float>(src.width);
  const float rh = static_cast<float>(model.height) / static_cast<float>(src.height);
  const float r = rh > rw ? rw : rh;
  const float new_w = std::round(static_cast<float>(src.width) * r);
  const float new_h = std::round(static_cast<float>(src.height) * r);
  PreParam p;
  p.scale = 1.0f / r;
  p.pad_x = (static_cast<float>(model.width) - new_w) * 0.5f;
  p.pad_y = (static_cast<float>(model.height) - new_h) * 0.5f;
  p.src_height = static_cast<float>(src.height);
  p.src_width = static_cast<float>(src.width);
  return p;
}

}  // namespace nuvexia::model
