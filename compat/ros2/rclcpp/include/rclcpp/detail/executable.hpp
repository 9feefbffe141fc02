// What an executor runs: subscriptions, services, clients and timers.
#pragma once
#include <chrono>
#include <optional>

namespace rclcpp::detail {

class Executable {
 public:
  virtual ~Executable() = default;
  // Cheap check whether execute() would find work now.
  virtual bool is_ready() = 0;
  // Takes one piece of work and runs its callback; false when none was left
  // (another thread may have taken it).
  virtual bool execute() = 0;
  // For timers: when the next call is due.
  virtual std::optional<std::chrono::steady_clock::time_point> next_deadline() const {
    return std::nullopt;
  }
};

}  // namespace rclcpp::detail
