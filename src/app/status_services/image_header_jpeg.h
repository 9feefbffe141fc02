// The JPEG part of the header reader (image_header.h).
#pragma once

#include <cstddef>
#include <optional>

#include "image_header.h"

namespace nuvexia::perception {

// What libjpeg reads from the markers before the first scan (the very pass
// OpenCV's JPEG decoder makes first).
struct JpegFrame {
  ImageHeaderSize size;
  bool arithmetic = false;  // arithmetic-coded entropy data
};

// nullopt when libjpeg refuses the markers.
std::optional<JpegFrame> ReadJpegFrame(const unsigned char* data, std::size_t size);

// The frame size, refused when libjpeg refuses the markers.
ImageHeaderRead ReadJpegHeader(const unsigned char* data, std::size_t size);

}  // namespace nuvexia::perception
