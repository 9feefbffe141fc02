#include <chrono>
#include <thread>

#include "rclcpp/clock.hpp"
#include "rclcpp/context.hpp"

namespace rclcpp {
namespace {
int64_t system_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

Clock::Clock(rcl_clock_type_t clock_type) : type_(clock_type) {}

Time Clock::now() {
  switch (type_) {
    case RCL_STEADY_TIME:
      return Time(steady_now_ns(), type_);
    case RCL_ROS_TIME: {
      std::lock_guard<std::mutex> lock(state_mutex_);
      if (override_active_) {
        return Time(override_ns_, type_);
      }
      return Time(system_now_ns(), type_);
    }
    default:
      return Time(system_now_ns(), type_);
  }
}

bool Clock::ros_time_is_active() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return type_ == RCL_ROS_TIME && override_active_;
}

bool Clock::sleep_until(Time until, std::shared_ptr<Context> context) {
  if (!context) {
    context = contexts::get_global_default_context();
  }
  const bool was_active = ros_time_is_active();
  while (now() < until) {
    if (!context->is_valid() || ros_time_is_active() != was_active) {
      return false;
    }
    const int64_t left = (until - now()).nanoseconds();
    std::this_thread::sleep_for(
        std::chrono::nanoseconds(std::max<int64_t>(0, std::min<int64_t>(left, 10000000))));
  }
  return true;
}

bool Clock::sleep_for(Duration rel_time, std::shared_ptr<Context> context) {
  return sleep_until(now() + rel_time, std::move(context));
}

JumpHandler::SharedPtr Clock::create_jump_callback(JumpHandler::pre_callback_t pre_callback,
                                                   JumpHandler::post_callback_t post_callback,
                                                   const rcl_jump_threshold_t& threshold) {
  auto handler =
      std::make_shared<JumpHandler>(std::move(pre_callback), std::move(post_callback), threshold);
  std::lock_guard<std::mutex> lock(state_mutex_);
  handlers_.push_back(handler);
  return handler;
}

namespace {

// As rcl does: a jump of exactly the threshold is reported (>= forward,
// <= backward); a zero threshold switches its direction off.
bool reaches_threshold(const rcl_jump_threshold_t& t, int64_t delta_ns) {
  if (delta_ns > 0) return t.min_forward.nanoseconds > 0 && delta_ns >= t.min_forward.nanoseconds;
  if (delta_ns < 0) {
    return t.min_backward.nanoseconds < 0 && delta_ns <= t.min_backward.nanoseconds;
  }
  return false;
}

}  // namespace

namespace {

// Calls each handler that is still registered when its turn comes: a
// callback may release other handlers of the same jump (a transform buffer
// rebuilt on a jump releases the old buffer's handler), and those must not
// be called any more.
template <typename Call>
void CallLiveHandlers(const std::vector<std::weak_ptr<JumpHandler>>& handlers, Call call) {
  for (const auto& weak : handlers) {
    if (const auto handler = weak.lock()) call(*handler);
  }
}

}  // namespace

void Clock::fire_jump(const rcl_time_jump_t& jump) {
  // Gather the handlers whose thresholds this jump crosses, then call them
  // without holding the state lock so that callbacks may read the clock.
  std::vector<std::weak_ptr<JumpHandler>> due;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    for (auto it = handlers_.begin(); it != handlers_.end();) {
      auto h = it->lock();
      if (!h) {
        it = handlers_.erase(it);
        continue;
      }
      ++it;
      const auto& t = h->notice_threshold;
      bool crosses = false;
      if (jump.clock_change == RCL_ROS_TIME_ACTIVATED ||
          jump.clock_change == RCL_ROS_TIME_DEACTIVATED) {
        crosses = t.on_clock_change;
      } else {
        crosses = reaches_threshold(t, jump.delta.nanoseconds);
      }
      if (crosses) {
        due.push_back(h);
      }
    }
  }
  CallLiveHandlers(due, [&jump](JumpHandler& h) {
    if (h.post_callback) h.post_callback(jump);
  });
}

void Clock::enable_ros_time_override() {
  if (type_ != RCL_ROS_TIME) {
    return;
  }
  rcl_time_jump_t jump{RCL_ROS_TIME_ACTIVATED, {0}};
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (override_active_) {
      return;
    }
    jump.delta.nanoseconds = override_ns_ - system_now_ns();
  }
  {
    std::vector<std::weak_ptr<JumpHandler>> all;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      for (auto& w : handlers_) {
        if (auto h = w.lock(); h && h->notice_threshold.on_clock_change && h->pre_callback) {
          all.push_back(h);
        }
      }
    }
    CallLiveHandlers(all, [](JumpHandler& h) { h.pre_callback(); });
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    override_active_ = true;
  }
  fire_jump(jump);
}

void Clock::disable_ros_time_override() {
  if (type_ != RCL_ROS_TIME) {
    return;
  }
  rcl_time_jump_t jump{RCL_ROS_TIME_DEACTIVATED, {0}};
  std::vector<std::weak_ptr<JumpHandler>> pre;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!override_active_) {
      return;
    }
    jump.delta.nanoseconds = system_now_ns() - override_ns_;
    for (auto& w : handlers_) {
      if (auto h = w.lock(); h && h->notice_threshold.on_clock_change && h->pre_callback) {
        pre.push_back(h);
      }
    }
  }
  CallLiveHandlers(pre, [](JumpHandler& h) { h.pre_callback(); });
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    override_active_ = false;
  }
  fire_jump(jump);
}

void Clock::set_ros_time_override(rcl_time_point_value_t nanoseconds) {
  if (type_ != RCL_ROS_TIME) {
    return;
  }
  rcl_time_jump_t jump{RCL_ROS_TIME_NO_CHANGE, {0}};
  std::vector<std::weak_ptr<JumpHandler>> pre;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    jump.delta.nanoseconds = nanoseconds - override_ns_;
    if (override_active_) {
      for (auto& w : handlers_) {
        auto h = w.lock();
        if (!h || !h->pre_callback) {
          continue;
        }
        if (reaches_threshold(h->notice_threshold, jump.delta.nanoseconds)) {
          pre.push_back(h);
        }
      }
    }
  }
  CallLiveHandlers(pre, [](JumpHandler& h) { h.pre_callback(); });
  bool active = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    override_ns_ = nanoseconds;
    active = override_active_;
  }
  // Jumps only matter while ROS time is what the clock reports.
  if (active) {
    fire_jump(jump);
  }
}

}  // namespace rclcpp
