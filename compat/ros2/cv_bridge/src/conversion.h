// Encoding conversions as ROS 2 Humble's cv_bridge performs them: a colour
// step (cvtColor) where the colour model changes, and a depth step where the
// bit depth changes (8 <-> 16 bits scaled over the full range, any other
// pair converted value for value).
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace cv_bridge::detail {

// `src` (pixels of encoding `from`) in encoding `to`; a new matrix. Throws
// cv_bridge::Exception for a pair Humble does not convert.
cv::Mat ConvertEncoding(const cv::Mat& src, const std::string& from, const std::string& to);

}  // namespace cv_bridge::detail
