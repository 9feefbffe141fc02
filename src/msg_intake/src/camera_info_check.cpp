#include "msg_intake/camera_info_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace nuvexia::msg_intake {

namespace {

bool AllFinite(const double* begin, const double* end) {
  return std::all_of(begin, end, [](double v) { return std::isfinite(v); });
}

// The coefficient counts of OpenCV's distortion models (none, fisheye-like
// four, plumb bob, rational polynomial, thin prism, tilted).
bool DistortionLengthRead(size_t n) {
  return n == 0 || n == 4 || n == 5 || n == 8 || n == 12 || n == 14;
}

}  // namespace

Refusal CheckCameraInfo(const sensor_msgs::msg::CameraInfo& info) {
  constexpr uint32_t kMaxSide = std::numeric_limits<int32_t>::max();
  if (info.width == 0 || info.height == 0 || info.width > kMaxSide || info.height > kMaxSide) {
    return fmt::format("camera info image size {} x {} is not a picture", info.width, info.height);
  }
  if (!AllFinite(info.k.data(), info.k.data() + info.k.size())) {
    return "camera info k holds a value that is not finite";
  }
  if (!(info.k[0] > 0.0) || !(info.k[4] > 0.0)) {
    return fmt::format("camera info focal lengths fx {} and fy {} must be positive", info.k[0],
                       info.k[4]);
  }
  if (!DistortionLengthRead(info.d.size())) {
    return fmt::format("camera info has {} distortion coefficients; 0, 4, 5, 8, 12 or 14 expected",
                       info.d.size());
  }
  if (!AllFinite(info.d.data(), info.d.data() + info.d.size())) {
    return "camera info d holds a value that is not finite";
  }
  return std::nullopt;
}

}  // namespace nuvexia::msg_intake
