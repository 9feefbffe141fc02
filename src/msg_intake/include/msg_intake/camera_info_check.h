// Check of a sensor_msgs/CameraInfo before its calibration is used.
#pragma once

#include <sensor_msgs/msg/camera_info.hpp>

#include "msg_intake/refusal.h"

namespace nuvexia::msg_intake {

// Refuses camera information unless width and height are 1 .. 2^31 - 1, every
// entry of k is finite with fx = k[0] and fy = k[4] positive, and the
// distortion d is empty or 4, 5, 8, 12 or 14 finite coefficients (the lengths
// OpenCV reads). r and p are not checked: the node does not use them.
Refusal CheckCameraInfo(const sensor_msgs::msg::CameraInfo& info);

}  // namespace nuvexia::msg_intake
