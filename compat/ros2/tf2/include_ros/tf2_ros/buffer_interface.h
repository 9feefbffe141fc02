// Time conversions between tf2, messages and rclcpp.
#pragma once

#include "builtin_interfaces/msg/time.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/time.hpp"
#include "tf2/time.h"

namespace tf2_ros {

inline tf2::TimePoint fromMsg(const builtin_interfaces::msg::Time& t) {
  return tf2::TimePoint(tf2::Duration(static_cast<int64_t>(t.sec) * 1000000000 + t.nanosec));
}

inline builtin_interfaces::msg::Time toMsg(const tf2::TimePoint& t) {
  const int64_t ns = t.time_since_epoch().count();
  int64_t sec = ns / 1000000000;
  int64_t rem = ns % 1000000000;
  if (rem < 0) {
    rem += 1000000000;
    --sec;
  }
  builtin_interfaces::msg::Time out;
  out.sec = static_cast<int32_t>(sec);
  out.nanosec = static_cast<uint32_t>(rem);
  return out;
}

inline tf2::TimePoint fromRclcpp(const rclcpp::Time& time) {
  return tf2::TimePoint(tf2::Duration(time.nanoseconds()));
}

inline rclcpp::Time toRclcpp(const tf2::TimePoint& time) {
  return rclcpp::Time(time.time_since_epoch().count());
}

inline tf2::Duration fromRclcpp(const rclcpp::Duration& d) {
  return tf2::Duration(d.nanoseconds());
}

inline rclcpp::Duration toRclcpp(const tf2::Duration& d) {
  return rclcpp::Duration::from_nanoseconds(d.count());
}

}  // namespace tf2_ros
