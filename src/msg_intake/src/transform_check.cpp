#include "msg_intake/transform_check.h"

#include <cmath>

#include <fmt/format.h>

namespace nuvexia::msg_intake {

namespace {

constexpr double kMinQuaternionNorm = 1e-6;

}  // namespace

Refusal CheckTransform(const geometry_msgs::msg::TransformStamped& transform) {
  if (transform.header.frame_id.empty()) return "transform has no frame_id";
  if (transform.child_frame_id.empty()) return "transform has no child_frame_id";
  const auto& t = transform.transform.translation;
  if (!std::isfinite(t.x) || !std::isfinite(t.y) || !std::isfinite(t.z)) {
    return fmt::format("transform {} -> {} has translation ({}, {}, {})", transform.header.frame_id,
                       transform.child_frame_id, t.x, t.y, t.z);
  }
  const auto& q = transform.transform.rotation;
  const double norm = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (!std::isfinite(norm) || norm < kMinQuaternionNorm) {
    return fmt::format("transform {} -> {} has rotation (w {}, x {}, y {}, z {}), no rotation",
                       transform.header.frame_id, transform.child_frame_id, q.w, q.x, q.y, q.z);
  }
  return std::nullopt;
}

}  // namespace nuvexia::msg_intake
