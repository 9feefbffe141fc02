// Sensor messages from files: images (PNG, JPEG ... via OpenCV) and point
// clouds (PCD via PCL).
#pragma once

#include <string>

#include "sensor_msgs/msg/image.hpp"
#include "sensor_msgs/msg/point_cloud2.hpp"

namespace ros_cli {

// The image as stored (no colour conversion): 8-bit 1/3/4 channels become
// mono8/bgr8/bgra8, 16-bit one channel 16UC1, 32-bit float one channel 32FC1.
// `encoding`, when given, must describe the same layout (e.g. "8UC3") or be
// "rgb8", which converts the file's BGR order. False with *error otherwise.
bool imageFromFile(const std::string& path, const std::string& frame_id,
                   const std::string& encoding, sensor_msgs::msg::Image& out, std::string* error);

// All fields of the PCD file, as stored (points without a finite position
// included, as a lidar sends them); an empty, cut or unreadable file is refused
// with the reason in *error.
bool cloudFromPcdFile(const std::string& path, const std::string& frame_id,
                      sensor_msgs::msg::PointCloud2& out, std::string* error);

}  // namespace ros_cli
