#include "msg_intake/image_check.h"

#include <cstdint>
#include <limits>
#include <map>

#include <fmt/format.h>

namespace nuvexia::msg_intake {

namespace {

// The named encodings of sensor_msgs/image_encodings that cv_bridge maps to
// an OpenCV type, with their bytes per pixel.
const std::map<std::string, size_t>& NamedEncodings() {
  static const std::map<std::string, size_t> named = {
      {"rgb8", 3},         {"bgr8", 3},         {"rgba8", 4},        {"bgra8", 4},
      {"rgb16", 6},        {"bgr16", 6},        {"rgba16", 8},       {"bgra16", 8},
      {"mono8", 1},        {"mono16", 2},       {"bayer_rggb8", 1},  {"bayer_bggr8", 1},
      {"bayer_gbrg8", 1},  {"bayer_grbg8", 1},  {"bayer_rggb16", 2}, {"bayer_bggr16", 2},
      {"bayer_gbrg16", 2}, {"bayer_grbg16", 2}, {"yuv422", 2},       {"yuv422_yuy2", 2}};
  return named;
}

// "<bits><U|S|F>C<channels>" for the element types OpenCV has (8U, 8S, 16U,
// 16S, 32S, 32F, 64F) and 1 to 4 channels; 0 otherwise.
size_t GenericBytesPerPixel(const std::string& e) {
  static const std::map<std::string, size_t> depths = {
      {"8U", 1}, {"8S", 1}, {"16U", 2}, {"16S", 2}, {"32S", 4}, {"32F", 4}, {"64F", 8}};
  const size_t c = e.find('C');
  if (c == std::string::npos || c + 2 != e.size()) return 0;
  const auto depth = depths.find(e.substr(0, c));
  const char channels = e[c + 1];
  if (depth == depths.end() || channels < '1' || channels > '4') return 0;
  return depth->second * static_cast<size_t>(channels - '0');
}

}  // namespace

size_t BytesPerPixel(const std::string& encoding) {
  const auto named = NamedEncodings().find(encoding);
  if (named != NamedEncodings().end()) return named->second;
  return GenericBytesPerPixel(encoding);
}

Refusal CheckImage(const sensor_msgs::msg::Image& image) {
  const size_t pixel_bytes = BytesPerPixel(image.encoding);
  if (pixel_bytes == 0) {
    return fmt::format("image encoding '{}' is not one the node reads", image.encoding);
  }
  if (image.width == 0 || image.height == 0) {
    return fmt::format("image has no pixels ({} x {})", image.width, image.height);
  }
  constexpr uint32_t kMaxSide = std::numeric_limits<int32_t>::max();
  if (image.width > kMaxSide || image.height > kMaxSide) {
    return fmt::format("image of {} x {} pixels is too large", image.width, image.height);
  }
  const uint64_t row_bytes = uint64_t(image.width) * pixel_bytes;
  if (image.step < row_bytes) {
    return fmt::format("image step {} is smaller than a row of {} {} pixels ({} bytes)", image.step,
                       image.width, image.encoding, row_bytes);
  }
  const uint64_t needed = uint64_t(image.step) * image.height;
  if (image.data.size() != needed) {
    return fmt::format("image data holds {} bytes; step {} x height {} is {}", image.data.size(),
                       image.step, image.height, needed);
  }
  return std::nullopt;
}

}  // namespace nuvexia::msg_intake
