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
  std::string detail;  // why no picture, as far as the worker knows it
};

// Decodes `size` bytes of an encoded file as cv::imdecode does in colour
// mode (EXIF orientation applied) into `out`, which holds width * height * 3
// bytes: 8-bit BGR rows of the decoded width. The picture is the decoder's
// only when the decoder made it: `out` is handed to the decoder as the
// memory of the picture it creates, never as a picture already there (OpenCV
// leaves a given output untouched when it cannot read a header). A picture
// whose pixel count differs from the header's is not taken; a PNG whose
// image data goes on past its picture (`png_image_data_bound`, see
// image_data_watch.h; 0: not a PNG) is refused whatever the decoder made,
// and so is a JPEG whose decoder reported data lost (jpeg_data_watch.h).
PictureDecode DecodePicture(const unsigned char* bytes, std::size_t size, uint32_t width,
                            uint32_t height, unsigned char* out, uint64_t png_image_data_bound);

}  // namespace nuvexia::perception::decode_worker
