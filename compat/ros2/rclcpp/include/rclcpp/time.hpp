#pragma once
#include <cstdint>

#include "builtin_interfaces/msg/time.hpp"
#include "rcl/time.h"
#include "rclcpp/duration.hpp"

namespace rclcpp {

// A point in time on one kind of clock. Times of different clock kinds do
// not compare or subtract (std::runtime_error).
class Time {
 public:
  Time(int32_t seconds, uint32_t nanoseconds, rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);
  explicit Time(int64_t nanoseconds = 0, rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);
  Time(const builtin_interfaces::msg::Time& time_msg,  // NOLINT: implicit like upstream
       rcl_clock_type_t clock_type = RCL_ROS_TIME);

  operator builtin_interfaces::msg::Time() const;  // NOLINT
  Time& operator=(const builtin_interfaces::msg::Time& time_msg);

  bool operator==(const Time& rhs) const;
  bool operator!=(const Time& rhs) const;
  bool operator<(const Time& rhs) const;
  bool operator<=(const Time& rhs) const;
  bool operator>(const Time& rhs) const;
  bool operator>=(const Time& rhs) const;
  Time operator+(const Duration& rhs) const;
  Time operator-(const Duration& rhs) const;
  Duration operator-(const Time& rhs) const;
  Time& operator+=(const Duration& rhs);
  Time& operator-=(const Duration& rhs);

  rcl_time_point_value_t nanoseconds() const { return ns_; }
  double seconds() const { return static_cast<double>(ns_) * 1e-9; }
  rcl_clock_type_t get_clock_type() const { return clock_type_; }
  static Time max(rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);

 private:
  void require_same_clock(const Time& rhs) const;
  rcl_time_point_value_t ns_ = 0;
  rcl_clock_type_t clock_type_ = RCL_SYSTEM_TIME;
};

Time operator+(const Duration& lhs, const Time& rhs);

}  // namespace rclcpp
