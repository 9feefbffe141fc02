#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>

#include "rclcpp/detail/executable.hpp"

namespace rclcpp {

// A periodic callback on the steady clock, run by the executor that serves
// its callback group.
class TimerBase : public detail::Executable {
 public:
  using SharedPtr = std::shared_ptr<TimerBase>;

  explicit TimerBase(std::chrono::nanoseconds period);
  void cancel();
  bool is_canceled() const { return canceled_.load(); }
  // Restarts the period from now.
  void reset();
  std::chrono::nanoseconds time_until_trigger() const;
  bool is_steady() const { return true; }
  std::chrono::nanoseconds get_period() const { return period_; }

  bool is_ready() override;
  bool execute() override;
  std::optional<std::chrono::steady_clock::time_point> next_deadline() const override;

 protected:
  virtual void execute_callback() = 0;

 private:
  static int64_t now_ns();
  std::chrono::nanoseconds period_;
  std::atomic<int64_t> next_call_ns_;
  std::atomic_bool canceled_{false};
};

template <class FunctorT>
class GenericTimer : public TimerBase {
 public:
  using SharedPtr = std::shared_ptr<GenericTimer>;
  GenericTimer(std::chrono::nanoseconds period, FunctorT&& callback)
      : TimerBase(period), callback_(std::forward<FunctorT>(callback)) {}

 protected:
  void execute_callback() override {
    if constexpr (std::is_invocable_v<FunctorT&, TimerBase&>) {
      callback_(*this);
    } else {
      callback_();
    }
  }

 private:
  std::decay_t<FunctorT> callback_;
};

template <class FunctorT>
using WallTimer = GenericTimer<FunctorT>;

}  // namespace rclcpp
