// One picture decoded by OpenCV's decoder, in colour, into the output buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "decode_worker_protocol.h"

namespace nuvexia::perception::decode_worker {

struct PictureDecode {
  JobEnd end = JobEnd::kNoPicture;
  uint32_t rows = 0;
  uint32_t cols = 0;
  std::string detail;  // the decoder's message when it raised one
};

// Decodes `size` bytes of an encoded file as cv::imdecode does in colour
// mode (EXIF orientation applied) into `out`, which holds width * height * 3
// bytes: 8-bit BGR rows of the decoded width. A picture whose pixel count
// differs from the header's is not taken.
PictureDecode DecodePicture(const unsigned char* bytes, std::size_t size, uint32_t width,
                            uint32_t height, unsigned char* out);

}  // namespace nuvexia::perception::decode_worker
