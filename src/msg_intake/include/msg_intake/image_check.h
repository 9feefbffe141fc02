// Layout check of a sensor_msgs/Image before cv_bridge or OpenCV view its
// pixels: a view is built from width, height and step, so they must describe
// the data exactly.
#pragma once

#include <cstddef>
#include <string>

#include <sensor_msgs/msg/image.hpp>

#include "msg_intake/refusal.h"

namespace nuvexia::msg_intake {

// Bytes of one pixel of an encoding the node reads (the named ROS encodings
// and the generic "<bits><U|S|F>C<1..4>" types OpenCV has); 0 for any other.
size_t BytesPerPixel(const std::string& encoding);

// Refuses an image unless its encoding is one of BytesPerPixel's, it has
// pixels (width and height 1 .. 2^31 - 1), step >= width * bytes per pixel,
// step is a whole number of samples (OpenCV's rule) and data holds exactly
// step * height bytes (as cv_bridge requires).
Refusal CheckImage(const sensor_msgs::msg::Image& image);

// Refuses an image (already through CheckImage) whose encoding is not the
// one a reader takes without conversion ("bgr8" colour, "16UC1" depth).
Refusal CheckImageEncoding(const sensor_msgs::msg::Image& image, const std::string& expected);

}  // namespace nuvexia::msg_intake
