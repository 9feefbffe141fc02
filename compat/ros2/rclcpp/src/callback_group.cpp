#include "rclcpp/callback_group.hpp"
#include "rclcpp/detail/wake.hpp"

namespace rclcpp {

CallbackGroup::CallbackGroup(CallbackGroupType group_type,
                             bool automatically_add_to_executor_with_node)
    : type_(group_type), auto_add_(automatically_add_to_executor_with_node) {}

void CallbackGroup::add_executable(const std::shared_ptr<detail::Executable>& executable) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    executables_.push_back(executable);
  }
  // An executor already waiting should see the new entity.
  detail::wake_all();
}

void CallbackGroup::collect_executables(std::vector<std::shared_ptr<detail::Executable>>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = executables_.begin(); it != executables_.end();) {
    if (auto e = it->lock()) {
      out.push_back(std::move(e));
      ++it;
    } else {
      it = executables_.erase(it);
    }
  }
}

bool CallbackGroup::try_enter() {
  if (type_ == CallbackGroupType::Reentrant) return true;
  bool expected = true;
  return can_be_taken_from_.compare_exchange_strong(expected, false);
}

void CallbackGroup::leave() {
  if (type_ == CallbackGroupType::Reentrant) return;
  can_be_taken_from_.store(true);
  // Threads that skipped this group's ready work look again.
  detail::wake_all();
}

}  // namespace rclcpp

// ---- timers ---------------------------------------------------------------
#include "rclcpp/timer.hpp"

namespace rclcpp {

TimerBase::TimerBase(std::chrono::nanoseconds period)
    : period_(period), next_call_ns_(now_ns() + period.count()) {}

int64_t TimerBase::now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TimerBase::cancel() {
  canceled_ = true;
  detail::wake_all();
}

void TimerBase::reset() {
  next_call_ns_ = now_ns() + period_.count();
  canceled_ = false;
  detail::wake_all();
}

std::chrono::nanoseconds TimerBase::time_until_trigger() const {
  return std::chrono::nanoseconds(next_call_ns_.load() - now_ns());
}

bool TimerBase::is_ready() { return !canceled_ && now_ns() >= next_call_ns_.load(); }

bool TimerBase::execute() {
  if (canceled_) return false;
  int64_t due = next_call_ns_.load();
  const int64_t now = now_ns();
  if (now < due) return false;
  // Next call one period on; after a long stall skip the missed calls
  // rather than firing them in a burst.
  int64_t next = due + period_.count();
  if (next <= now) {
    const int64_t missed = (now - due) / std::max<int64_t>(1, period_.count());
    next = due + (missed + 1) * period_.count();
  }
  // Only one thread runs a given expiry.
  if (!next_call_ns_.compare_exchange_strong(due, next)) return false;
  execute_callback();
  return true;
}

std::optional<std::chrono::steady_clock::time_point> TimerBase::next_deadline() const {
  if (canceled_) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next_call_ns_.load()));
}

}  // namespace rclcpp
