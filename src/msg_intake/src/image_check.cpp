#include "msg_intake/image_check.h"

#include <cstdint>
#include <limits>
#include <map>

#include <fmt/format.h>

namespace nuvexia::msg_intake {

namespace {

// One pixel of an encoding: bytes of one sample and samples.
struct PixelLayout {
  size_t sample_bytes = 0;
  size_t samples = 0;
};

// The named encodings of sensor_msgs/image_encodings that cv_bridge maps to
// an OpenCV type, with their layout.
const std::map<std::string, PixelLayout>& NamedEncodings() {
  static const std::map<std::string, PixelLayout> named = {
      {"rgb8", {1, 3}},         {"bgr8", {1, 3}},         {"rgba8", {1, 4}},
      {"bgra8", {1, 4}},        {"rgb16", {2, 3}},        {"bgr16", {2, 3}},
      {"rgba16", {2, 4}},       {"bgra16", {2, 4}},       {"mono8", {1, 1}},
      {"mono16", {2, 1}},       {"bayer_rggb8", {1, 1}},  {"bayer_bggr8", {1, 1}},
      {"bayer_gbrg8", {1, 1}},  {"bayer_grbg8", {1, 1}},  {"bayer_rggb16", {2, 1}},
      {"bayer_bggr16", {2, 1}}, {"bayer_gbrg16", {2, 1}}, {"bayer_grbg16", {2, 1}},
      {"yuv422", {1, 2}},       {"yuv422_yuy2", {1, 2}}};
  return named;
}

// "<bits><U|S|F>C<channels>" for the element types OpenCV has (8U, 8S, 16U,
// 16S, 32S, 32F, 64F) and 1 to 4 channels; no samples otherwise.
PixelLayout GenericLayout(const std::string& e) {
  static const std::map<std::string, size_t> depths = {
      {"8U", 1}, {"8S", 1}, {"16U", 2}, {"16S", 2}, {"32S", 4}, {"32F", 4}, {"64F", 8}};
  const size_t c = e.find('C');
  if (c == std::string::npos || c + 2 != e.size()) return {};
  const auto depth = depths.find(e.substr(0, c));
  const char channels = e[c + 1];
  if (depth == depths.end() || channels < '1' || channels > '4') return {};
  return {depth->second, static_cast<size_t>(channels - '0')};
}

PixelLayout LayoutOf(const std::string& encoding) {
  const auto named = NamedEncodings().find(encoding);
  if (named != NamedEncodings().end()) return named->second;
  return GenericLayout(encoding);
}

}  // namespace

size_t BytesPerPixel(const std::string& encoding) {
  const PixelLayout layout = LayoutOf(encoding);
  return layout.sample_bytes * layout.samples;
}

Refusal CheckImage(const sensor_msgs::msg::Image& image) {
  const PixelLayout layout = LayoutOf(image.encoding);
  const size_t pixel_bytes = layout.sample_bytes * layout.samples;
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
  // OpenCV views rows only at whole samples (its "Step must be a multiple of
  // esz1").
  if (image.step % layout.sample_bytes != 0) {
    return fmt::format("image step {} is not a multiple of the {} bytes of a {} sample", image.step,
                       layout.sample_bytes, image.encoding);
  }
  const uint64_t needed = uint64_t(image.step) * image.height;
  if (image.data.size() != needed) {
    return fmt::format("image data holds {} bytes; step {} x height {} is {}", image.data.size(),
                       image.step, image.height, needed);
  }
  return std::nullopt;
}

Refusal CheckImageEncoding(const sensor_msgs::msg::Image& image, const std::string& expected) {
  if (image.encoding == expected) return std::nullopt;
  return fmt::format("image encoding '{}' is not the {} it takes", image.encoding, expected);
}

}  // namespace nuvexia::msg_intake
