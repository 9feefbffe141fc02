// The JPEG part of the header reader (image_header.h).
#pragma once

#include <cstddef>

#include "image_header.h"

namespace nuvexia::perception {

// The frame size libjpeg reads from the markers before the first scan (the
// very pass OpenCV's JPEG decoder makes first), refused when libjpeg refuses
// the markers or when the file holds more than kMaxJpegScans scan markers.
ImageHeaderRead ReadJpegHeader(const unsigned char* data, std::size_t size);

}  // namespace nuvexia::perception
