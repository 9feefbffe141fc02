#pragma once
#include <chrono>
#include <cstdint>

#include "builtin_interfaces/msg/duration.hpp"
#include "rcl/time.h"

namespace rclcpp {

// A signed span of time in nanoseconds.
class Duration {
 public:
  Duration() = default;
  Duration(int32_t seconds, uint32_t nanoseconds);
  explicit Duration(std::chrono::nanoseconds nanoseconds) : ns_(nanoseconds.count()) {}
  template <class Rep, class Period>
  Duration(const std::chrono::duration<Rep, Period>& d)  // NOLINT: implicit like upstream
      : ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}
  Duration(const builtin_interfaces::msg::Duration& msg);  // NOLINT
  explicit Duration(const rcl_duration_t& d) : ns_(d.nanoseconds) {}

  static Duration from_seconds(double seconds);
  static Duration from_nanoseconds(rcl_duration_value_t nanoseconds);
  static Duration max();

  operator builtin_interfaces::msg::Duration() const;  // NOLINT
  rcl_duration_value_t nanoseconds() const { return ns_; }
  double seconds() const { return static_cast<double>(ns_) * 1e-9; }
  template <class DurationT>
  DurationT to_chrono() const {
    return std::chrono::duration_cast<DurationT>(std::chrono::nanoseconds(ns_));
  }
  rcl_duration_t to_rmw_time_like() const { return rcl_duration_t{ns_}; }

  bool operator==(const Duration& o) const { return ns_ == o.ns_; }
  bool operator!=(const Duration& o) const { return ns_ != o.ns_; }
  bool operator<(const Duration& o) const { return ns_ < o.ns_; }
  bool operator<=(const Duration& o) const { return ns_ <= o.ns_; }
  bool operator>(const Duration& o) const { return ns_ > o.ns_; }
  bool operator>=(const Duration& o) const { return ns_ >= o.ns_; }
  Duration operator+(const Duration& o) const;
  Duration operator-(const Duration& o) const;
  Duration operator-() const { return from_nanoseconds(-ns_); }
  Duration operator*(double scale) const;
  Duration& operator+=(const Duration& o) { return *this = *this + o; }
  Duration& operator-=(const Duration& o) { return *this = *this - o; }

 private:
  rcl_duration_value_t ns_ = 0;
};

}  // namespace rclcpp
