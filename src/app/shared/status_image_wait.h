// Image and camera pieces shared by the detector services: the wait for the
// next image on a topic and the camera record of a detector configuration.
#pragma once

#include <memory>
#include <string>

#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/image.hpp>

#include "segmentation/detector_camera.h"

namespace nuvexia::perception {

using DetectorCamera = segmentation::DetectorCamera;

// Subscribes afresh to `topic` on `node` (depth 10, reliable, volatile) and
// takes the next image published after the call that passes the intake
// check into `out` (a malformed one is logged and skipped). False when none
// arrives within `timeout_s` seconds or the context shuts down. The
// subscription ends with the call, so an older message is never returned.
bool wait_for_message_image(sensor_msgs::msg::Image& out, const std::shared_ptr<rclcpp::Node>& node,
                            const std::string& topic, int timeout_s);

// Width, height and intrinsic matrix (k row by row) of one camera; identity
// base_to_camera, reserved 0. Distortion and projection are not carried: the
// images are taken as rectified.
__attribute__((visibility("default"))) DetectorCamera ConvertFromRosCameraInfo(
    const sensor_msgs::msg::CameraInfo& info);

}  // namespace nuvexia::perception
