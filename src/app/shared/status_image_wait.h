// Image and camera pieces shared by the detector services: the wait for the
// next image on a topic and the camera record of a detector configuration.
#pragma once

#include <memory>
#include <string>

#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/image.hpp>

#include "image_feeds.h"
#include "segmentation/detector_camera.h"

namespace nuvexia::perception {

using DetectorCamera = segmentation::DetectorCamera;

// Takes from the application's long-lived subscription of `topic` the next
// image that arrives after the call and passes the intake check into `out`
// (a malformed one is logged and skipped), so an older message is never
// returned. False when none arrives within `timeout_s` seconds or the
// context shuts down.
bool wait_for_message_image(sensor_msgs::msg::Image& out, ImageFeeds& feeds,
                            const std::string& topic, int timeout_s);

// Width, height and intrinsic matrix (k row by row) of one camera; identity
// base_to_camera, reserved 0. Distortion and projection are not carried: the
// images are taken as rectified.
__attribute__((visibility("default"))) DetectorCamera ConvertFromRosCameraInfo(
    const sensor_msgs::msg::CameraInfo& info);

}  // namespace nuvexia::perception
