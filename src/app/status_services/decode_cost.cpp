#include "decode_cost.h"

namespace nuvexia::perception {

std::optional<std::string> DecodeCostRefusal(const ImageHeader& header, const unsigned char* data,
                                             std::size_t size, PngStreams* png) {
  switch (header.format) {
    case ImageFormat::kPng:
      return PngDecodeCostRefusal(header, data, size, png);
    case ImageFormat::kJpeg:
      return JpegDecodeCostRefusal(data, size);
    case ImageFormat::kBmp:   // rows of fixed size from a fixed header
    case ImageFormat::kWebp:  // nothing short of decoding tells its cost
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace nuvexia::perception
