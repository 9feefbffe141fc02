// Fixed-rate loops: `rclcpp::Rate r(10.0); while (ok()) { ...; r.sleep(); }`.
#pragma once

#include <chrono>
#include <memory>

#include "rclcpp/utilities.hpp"

namespace rclcpp {

// Sleeps to the next multiple of the period after the last cycle. A cycle
// that overran returns at once (false); one that missed a whole period
// starts the schedule over from now instead of racing to catch up.
template <class ClockT = std::chrono::high_resolution_clock>
class GenericRate {
 public:
  using SharedPtr = std::shared_ptr<GenericRate>;

  explicit GenericRate(double rate)
      : GenericRate(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(1.0 / rate))) {}
  explicit GenericRate(std::chrono::nanoseconds period)
      : period_(period), last_interval_(ClockT::now()) {}
  virtual ~GenericRate() = default;

  // True when it slept; false when the cycle was already late (or the
  // context shut down during the sleep).
  virtual bool sleep() {
    const auto now = ClockT::now();
    // A clock that went back: the next cycle is one period from now.
    auto next_interval = now < last_interval_ ? now + period_ : last_interval_ + period_;
    const auto time_to_sleep = next_interval - now;
    last_interval_ += period_;
    if (time_to_sleep <= std::chrono::nanoseconds(0)) {
      if (now > next_interval + period_) {
        last_interval_ = now + period_;
      }
      return false;
    }
    return rclcpp::sleep_for(time_to_sleep);
  }

  virtual bool is_steady() const { return ClockT::is_steady; }
  virtual void reset() { last_interval_ = ClockT::now(); }
  std::chrono::nanoseconds period() const { return period_; }

 private:
  std::chrono::nanoseconds period_;
  typename ClockT::time_point last_interval_;
};

using Rate = GenericRate<std::chrono::system_clock>;
using WallRate = GenericRate<std::chrono::steady_clock>;

}  // namespace rclcpp
