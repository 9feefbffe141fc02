#include <cmath>
#include <limits>
#include <stdexcept>

#include "rclcpp/duration.hpp"
#include "rclcpp/time.hpp"

namespace rclcpp {
namespace {
constexpr int64_t kNsPerSec = 1000000000LL;
}

Duration::Duration(int32_t seconds, uint32_t nanoseconds)
    : ns_(static_cast<int64_t>(seconds) * kNsPerSec + static_cast<int64_t>(nanoseconds)) {}

Duration::Duration(const builtin_interfaces::msg::Duration& msg) : Duration(msg.sec, msg.nanosec) {}

Duration Duration::from_seconds(double seconds) {
  return from_nanoseconds(static_cast<int64_t>(std::llround(seconds * 1e9)));
}

Duration Duration::from_nanoseconds(rcl_duration_value_t nanoseconds) {
  Duration d;
  d.ns_ = nanoseconds;
  return d;
}

Duration Duration::max() { return from_nanoseconds(std::numeric_limits<int64_t>::max()); }

Duration::operator builtin_interfaces::msg::Duration() const {
  builtin_interfaces::msg::Duration msg;
  int64_t sec = ns_ / kNsPerSec;
  int64_t rem = ns_ % kNsPerSec;
  if (rem < 0) {
    rem += kNsPerSec;
    --sec;
  }
  msg.sec = static_cast<int32_t>(sec);
  msg.nanosec = static_cast<uint32_t>(rem);
  return msg;
}

Duration Duration::operator+(const Duration& o) const {
  int64_t out = 0;
  if (__builtin_add_overflow(ns_, o.ns_, &out)) {
    throw std::overflow_error("addition leads to int64_t overflow");
  }
  return from_nanoseconds(out);
}

Duration Duration::operator-(const Duration& o) const {
  int64_t out = 0;
  if (__builtin_sub_overflow(ns_, o.ns_, &out)) {
    throw std::overflow_error("subtraction leads to int64_t overflow");
  }
  return from_nanoseconds(out);
}

Duration Duration::operator*(double scale) const {
  const double v = static_cast<double>(ns_) * scale;
  if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) {
    throw std::overflow_error("scaling leads to int64_t overflow");
  }
  return from_nanoseconds(static_cast<int64_t>(v));
}

Time::Time(int32_t seconds, uint32_t nanoseconds, rcl_clock_type_t clock_type)
    : ns_(static_cast<int64_t>(seconds) * kNsPerSec + nanoseconds), clock_type_(clock_type) {
  if (seconds < 0) {
    throw std::runtime_error("cannot store a negative time point in rclcpp::Time");
  }
}

Time::Time(int64_t nanoseconds, rcl_clock_type_t clock_type)
    : ns_(nanoseconds), clock_type_(clock_type) {
  if (nanoseconds < 0) {
    throw std::runtime_error("cannot store a negative time point in rclcpp::Time");
  }
}

Time::Time(const builtin_interfaces::msg::Time& time_msg, rcl_clock_type_t clock_type)
    : Time(time_msg.sec, time_msg.nanosec, clock_type) {}

Time::operator builtin_interfaces::msg::Time() const {
  builtin_interfaces::msg::Time msg;
  msg.sec = static_cast<int32_t>(ns_ / kNsPerSec);
  msg.nanosec = static_cast<uint32_t>(ns_ % kNsPerSec);
  return msg;
}

Time& Time::operator=(const builtin_interfaces::msg::Time& time_msg) {
  *this = Time(time_msg, RCL_ROS_TIME);
  return *this;
}

void Time::require_same_clock(const Time& rhs) const {
  if (clock_type_ != rhs.clock_type_) {
    throw std::runtime_error("can't compare times with different time sources");
  }
}

bool Time::operator==(const Time& rhs) const {
  require_same_clock(rhs);
  return ns_ == rhs.ns_;
}
bool Time::operator!=(const Time& rhs) const { return !(*this == rhs); }
bool Time::operator<(const Time& rhs) const {
  require_same_clock(rhs);
  return ns_ < rhs.ns_;
}
bool Time::operator<=(const Time& rhs) const {
  require_same_clock(rhs);
  return ns_ <= rhs.ns_;
}
bool Time::operator>(const Time& rhs) const {
  require_same_clock(rhs);
  return ns_ > rhs.ns_;
}
bool Time::operator>=(const Time& rhs) const {
  require_same_clock(rhs);
  return ns_ >= rhs.ns_;
}

Time Time::operator+(const Duration& rhs) const {
  int64_t out = 0;
  if (__builtin_add_overflow(ns_, rhs.nanoseconds(), &out)) {
    throw std::overflow_error("addition leads to int64_t overflow");
  }
  return Time(out, clock_type_);
}

Time Time::operator-(const Duration& rhs) const {
  int64_t out = 0;
  if (__builtin_sub_overflow(ns_, rhs.nanoseconds(), &out)) {
    throw std::overflow_error("time subtraction leads to int64_t overflow");
  }
  return Time(out, clock_type_);
}

Duration Time::operator-(const Time& rhs) const {
  if (clock_type_ != rhs.clock_type_) {
    throw std::runtime_error("can't subtract times with different time sources");
  }
  int64_t out = 0;
  if (__builtin_sub_overflow(ns_, rhs.ns_, &out)) {
    throw std::overflow_error("time subtraction leads to int64_t overflow");
  }
  return Duration::from_nanoseconds(out);
}

Time& Time::operator+=(const Duration& rhs) { return *this = *this + rhs; }
Time& Time::operator-=(const Duration& rhs) { return *this = *this - rhs; }

Time Time::max(rcl_clock_type_t clock_type) {
  return Time(std::numeric_limits<int32_t>::max(), 999999999, clock_type);
}

Time operator+(const Duration& lhs, const Time& rhs) { return rhs + lhs; }

}  // namespace rclcpp
