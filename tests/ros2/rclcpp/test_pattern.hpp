// A bgr8 test image whose every byte is known, to check transfers byte by byte.
#pragma once
#include <cstdint>

#include "sensor_msgs/msg/image.hpp"

namespace rclcpp_test {

inline uint8_t pattern_byte(size_t i, int32_t seq) {
  return static_cast<uint8_t>((i * 31u + i / 4099u + static_cast<size_t>(seq)) & 0xffu);
}

inline sensor_msgs::msg::Image pattern_image(uint32_t width, uint32_t height, int32_t seq) {
  sensor_msgs::msg::Image img;
  img.header.stamp.sec = seq;
  img.header.frame_id = "camera_color_optical_frame";
  img.width = width;
  img.height = height;
  img.encoding = "bgr8";
  img.step = width * 3;
  img.data.resize(static_cast<size_t>(img.step) * height);
  for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = pattern_byte(i, seq);
  return img;
}

// Index of the first wrong byte, or -1 when the image is the pattern.
inline long first_pattern_mismatch(const sensor_msgs::msg::Image& img) {
  const int32_t seq = img.header.stamp.sec;
  for (size_t i = 0; i < img.data.size(); ++i) {
    if (img.data[i] != pattern_byte(i, seq)) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace rclcpp_test
