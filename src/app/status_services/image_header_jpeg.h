// The JPEG part of the header reader (image_header.h).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "image_header.h"

namespace nuvexia::perception {

struct JpegComponent {
  int id = 0;
  int h_samples = 1;  // sampling factors
  int v_samples = 1;
};

// What libjpeg reads from the markers before the first scan (the very pass
// OpenCV's JPEG decoder makes first).
struct JpegFrame {
  ImageHeaderSize size;
  bool arithmetic = false;  // arithmetic-coded entropy data
  std::vector<JpegComponent> components;
};

// nullopt when libjpeg refuses the markers.
std::optional<JpegFrame> ReadJpegFrame(const unsigned char* data, std::size_t size);

// The frame size, refused when libjpeg refuses the markers.
ImageHeaderRead ReadJpegHeader(const unsigned char* data, std::size_t size);

}  // namespace nuvexia::perception
