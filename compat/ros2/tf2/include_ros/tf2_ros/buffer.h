// The process's transform store: a BufferCore whose lookups can wait for a
// transform that has not arrived yet.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "rclcpp/clock.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/time.hpp"
#include "tf2/buffer_core.h"
#include "tf2_ros/buffer_interface.h"

namespace rclcpp {
class Node;
}

namespace tf2_ros {

class Buffer : public tf2::BufferCore {
 public:
  using SharedPtr = std::shared_ptr<Buffer>;

  // `node` is accepted for compatibility; this buffer offers no frames service.
  // The buffer clears itself when `clock` jumps back or its time source
  // changes (simulated time switched on or off, a replay looping).
  explicit Buffer(rclcpp::Clock::SharedPtr clock,
                  tf2::Duration cache_time = tf2::Duration(tf2::BUFFER_CORE_DEFAULT_CACHE_TIME),
                  std::shared_ptr<rclcpp::Node> node = nullptr);
  ~Buffer() override;

  bool setTransform(const geometry_msgs::msg::TransformStamped& transform,
                    const std::string& authority, bool is_static = false) override;

  using tf2::BufferCore::lookupTransform;

  // Waits up to `timeout` (wall time) for the transform to become available,
  // then looks it up; throws the lookup's tf2 exception when it still fails.
  geometry_msgs::msg::TransformStamped lookupTransform(const std::string& target_frame,
                                                       const std::string& source_frame,
                                                       const tf2::TimePoint& time,
                                                       const tf2::Duration timeout) const;
  geometry_msgs::msg::TransformStamped lookupTransform(
      const std::string& target_frame, const std::string& source_frame, const rclcpp::Time& time,
      const rclcpp::Duration timeout = rclcpp::Duration::from_nanoseconds(0)) const;
  geometry_msgs::msg::TransformStamped lookupTransform(const std::string& target_frame,
                                                       const tf2::TimePoint& target_time,
                                                       const std::string& source_frame,
                                                       const tf2::TimePoint& source_time,
                                                       const std::string& fixed_frame,
                                                       const tf2::Duration timeout) const;

  using tf2::BufferCore::canTransform;

  bool canTransform(const std::string& target_frame, const std::string& source_frame,
                    const tf2::TimePoint& time, const tf2::Duration timeout,
                    std::string* errstr = nullptr) const;
  bool canTransform(const std::string& target_frame, const std::string& source_frame,
                    const rclcpp::Time& time,
                    const rclcpp::Duration timeout = rclcpp::Duration::from_nanoseconds(0),
                    std::string* errstr = nullptr) const;

  // Waiting needs another thread to fill the buffer (a listener with its own
  // spin thread sets this); without it a timeout is not waited for.
  void setUsingDedicatedThread(bool value) { using_dedicated_thread_ = value; }
  bool isUsingDedicatedThread() const { return using_dedicated_thread_; }

  rclcpp::Clock::SharedPtr getClock() const { return clock_; }

 private:
  bool waitFor(const std::string& target_frame, const std::string& source_frame,
               const tf2::TimePoint& time, tf2::Duration timeout, std::string* errstr) const;

  void onTimeJump(const rcl_time_jump_t& jump);

  // Shared with the jump callback: the destructor waits here for a callback
  // running on another thread and then turns later calls into no-ops.
  struct JumpGuard;

  rclcpp::Clock::SharedPtr clock_;
  std::shared_ptr<JumpGuard> jump_guard_;
  rclcpp::JumpHandler::SharedPtr jump_handler_;
  bool using_dedicated_thread_ = false;
  mutable std::mutex wait_mutex_;
  mutable std::condition_variable arrived_;
};

}  // namespace tf2_ros
