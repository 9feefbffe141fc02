// Colour images to the model's planar float input tensor.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "ai_engine/ai_engine.h"

namespace nuvexia::perception::segmentation {

// Fills input with one S x S slot per colour image (keys without "depth", in
// key order), S = max(input_size.width, input_size.height): each image scaled
// so its longer side is S, centred on grey 114, as three planes of floats
// 0..1 holding channels 0, 1, 2 of the camera image. padded_images (optional)
// receives the square image of each key.
// Refuses (false, ERROR, buffer untouched) a colour image that is not 8-bit
// 3-channel or is empty, a non-positive size, and a buffer smaller than the
// data it would write.
bool PreProcessImages(const std::map<std::string, std::shared_ptr<cv::Mat>>& images,
                      nuvexia::alg::common::AIBuff& input, const cv::Size& input_size,
                      std::map<std::string, cv::Mat>* padded_images = nullptr);

// The image padded with grey (114) to (nearly) square: (c - r) / 2 rows above
// and below a wide image, (r - c) / 2 columns left and right of a tall one.
cv::Mat MakeSquare(const cv::Mat& image);

// Writes an 8-bit 3-channel image as three float planes (plane 0 := channel 2,
// plane 2 := channel 0), values / 255, starting at dst. Returns the bytes
// written, or 0 (ERROR "Invalid data") for any other image type.
int64_t PopulateData(const cv::Mat& image, float* dst);

}  // namespace nuvexia::perception::segmentation
