// OpenCV's own cap on the pixels of a decoded picture, the second line behind
// the header check of request images (image_header.h).
//
// OpenCV reads OPENCV_IO_MAX_IMAGE_PIXELS once, when its image library is
// loaded, before main() runs: only the environment the node is started with
// can set it. With it set, cv::imdecode throws cv::Exception for a picture
// above the cap instead of allocating it.
#pragma once

#include <optional>
#include <string>

namespace nuvexia::perception {

inline constexpr char kDecoderPixelLimitVariable[] = "OPENCV_IO_MAX_IMAGE_PIXELS";

// The start-up warning for the variable's value (nullptr: unset), or nullopt
// when it holds OpenCV to at most kMaxRequestImagePixels. Values are read as
// OpenCV reads them: decimal digits with an optional "KB" or "MB" suffix.
std::optional<std::string> DecoderPixelLimitWarning(const char* value);

}  // namespace nuvexia::perception
