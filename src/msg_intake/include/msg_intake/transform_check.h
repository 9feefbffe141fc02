// Check of a geometry_msgs/TransformStamped before its pose is used.
#pragma once

#include <geometry_msgs/msg/transform_stamped.hpp>

#include "msg_intake/refusal.h"

namespace nuvexia::msg_intake {

// Refuses a transform unless both frame ids are set, the translation is
// finite and the rotation is a finite quaternion of norm at least 1e-6 (one
// that can be normalised to a rotation).
Refusal CheckTransform(const geometry_msgs::msg::TransformStamped& transform);

}  // namespace nuvexia::msg_intake
