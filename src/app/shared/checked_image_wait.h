// The image waits of every service that takes camera images from a topic
// end here: the next image that passes the intake check, so no malformed
// image reaches cv_bridge or a detector.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/image.hpp>

namespace nuvexia::perception {

// Takes from `subscription` (on `topic`) the next image whose layout passes
// msg_intake::CheckImage, waiting at most `timeout` in all. A refused image
// is logged (WARN, at most one line a second per topic) and the wait goes on
// for the next one. False on time-out or when `context` shuts down; `out` is
// written only on success.
bool WaitForCheckedImage(
    sensor_msgs::msg::Image& out,
    const std::shared_ptr<rclcpp::Subscription<sensor_msgs::msg::Image>>& subscription,
    const std::shared_ptr<rclcpp::Context>& context, const std::string& topic,
    std::chrono::nanoseconds timeout);

}  // namespace nuvexia::perception
