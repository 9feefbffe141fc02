#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "rcl/time.h"
#include "rclcpp/duration.hpp"
#include "rclcpp/time.hpp"

namespace rclcpp {

class Context;

// Registration of a pair of callbacks around a jump of ROS time. The
// callbacks stay registered while the shared pointer lives.
class JumpHandler {
 public:
  using SharedPtr = std::shared_ptr<JumpHandler>;
  using pre_callback_t = std::function<void()>;
  using post_callback_t = std::function<void(const rcl_time_jump_t&)>;

  JumpHandler(pre_callback_t pre_callback, post_callback_t post_callback,
              const rcl_jump_threshold_t& threshold)
      : pre_callback(std::move(pre_callback)),
        post_callback(std::move(post_callback)),
        notice_threshold(threshold) {}

  pre_callback_t pre_callback;
  post_callback_t post_callback;
  rcl_jump_threshold_t notice_threshold;
};

class Clock {
 public:
  using SharedPtr = std::shared_ptr<Clock>;

  explicit Clock(rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  Time now();
  rcl_clock_type_t get_clock_type() const { return type_; }
  // True when a ROS clock follows an outside time source ("/clock").
  bool ros_time_is_active();

  // Sleeps until the clock reaches `until` (false when the context shut down
  // first or the time source changed).
  bool sleep_until(Time until, std::shared_ptr<Context> context = nullptr);
  bool sleep_for(Duration rel_time, std::shared_ptr<Context> context = nullptr);

  JumpHandler::SharedPtr create_jump_callback(JumpHandler::pre_callback_t pre_callback,
                                              JumpHandler::post_callback_t post_callback,
                                              const rcl_jump_threshold_t& threshold);
  std::mutex& get_clock_mutex() { return clock_mutex_; }

  // Time source side (used by the node's "use_sim_time" handling): switch the
  // override on or off and set its value. Each fires the jump callbacks whose
  // thresholds the change crosses.
  void enable_ros_time_override();
  void disable_ros_time_override();
  void set_ros_time_override(rcl_time_point_value_t nanoseconds);

 private:
  void fire_jump(const rcl_time_jump_t& jump);

  rcl_clock_type_t type_;
  std::mutex clock_mutex_;
  mutable std::mutex state_mutex_;
  bool override_active_ = false;
  rcl_time_point_value_t override_ns_ = 0;
  std::vector<std::weak_ptr<JumpHandler>> handlers_;
};

}  // namespace rclcpp
