#include "tf2_ros/buffer.h"

#include <algorithm>
#include <chrono>

#include "rclcpp/logging.hpp"
#include "rclcpp/utilities.hpp"

namespace tf2_ros {

struct Buffer::JumpGuard {
  std::mutex mutex;
  Buffer* buffer = nullptr;
};

Buffer::Buffer(rclcpp::Clock::SharedPtr clock, tf2::Duration cache_time,
               std::shared_ptr<rclcpp::Node> /*node*/)
    : tf2::BufferCore(cache_time),
      clock_(std::move(clock)),
      jump_guard_(std::make_shared<JumpGuard>()) {
  jump_guard_->buffer = this;
  if (clock_) {
    rcl_jump_threshold_t any_back_jump{};
    any_back_jump.on_clock_change = true;
    any_back_jump.min_forward.nanoseconds = 0;
    any_back_jump.min_backward.nanoseconds = -1;
    // The callback holds the guard, not the buffer: the clock may still call
    // it while (or after) the buffer is destroyed on another thread.
    jump_handler_ = clock_->create_jump_callback(
        nullptr,
        [guard = jump_guard_](const rcl_time_jump_t& jump) {
          std::lock_guard<std::mutex> lock(guard->mutex);
          if (guard->buffer != nullptr) guard->buffer->onTimeJump(jump);
        },
        any_back_jump);
  }
}

Buffer::~Buffer() {
  jump_handler_.reset();
  std::lock_guard<std::mutex> lock(jump_guard_->mutex);
  jump_guard_->buffer = nullptr;
}

// Data stamped in a time line that no longer holds would answer lookups
// with stale or future links; start over as tf2 does.
void Buffer::onTimeJump(const rcl_time_jump_t& jump) {
  if (jump.clock_change == RCL_ROS_TIME_ACTIVATED ||
      jump.clock_change == RCL_ROS_TIME_DEACTIVATED) {
    RCLCPP_WARN(rclcpp::get_logger("tf2_buffer"),
                "Detected time source change. Clearing TF buffer.");
    clear();
  } else if (jump.delta.nanoseconds < 0) {
    RCLCPP_WARN(rclcpp::get_logger("tf2_buffer"),
                "Detected jump back in time. Clearing TF buffer.");
    clear();
  }
}

bool Buffer::setTransform(const geometry_msgs::msg::TransformStamped& transform,
                          const std::string& authority, bool is_static) {
  const bool stored = tf2::BufferCore::setTransform(transform, authority, is_static);
  if (stored) {
    // Taking the lock orders this notification after a waiter's last check.
    std::lock_guard<std::mutex> lock(wait_mutex_);
    arrived_.notify_all();
  }
  return stored;
}

bool Buffer::waitFor(const std::string& target_frame, const std::string& source_frame,
                     const tf2::TimePoint& time, tf2::Duration timeout, std::string* errstr) const {
  if (timeout <= tf2::Duration::zero() || !using_dedicated_thread_) {
    return tf2::BufferCore::canTransform(target_frame, source_frame, time, errstr);
  }
  // The timeout is wall time: a paused simulated clock must not make a
  // lookup wait forever.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(wait_mutex_);
  while (true) {
    if (tf2::BufferCore::canTransform(target_frame, source_frame, time, errstr)) {
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || !rclcpp::ok()) {
      return false;
    }
    // Wake up now and then to notice a shutdown.
    arrived_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
  }
}

geometry_msgs::msg::TransformStamped Buffer::lookupTransform(const std::string& target_frame,
                                                             const std::string& source_frame,
                                                             const tf2::TimePoint& time,
                                                             const tf2::Duration timeout) const {
  waitFor(target_frame, source_frame, time, timeout, nullptr);
  return tf2::BufferCore::lookupTransform(target_frame, source_frame, time);
}

geometry_msgs::msg::TransformStamped Buffer::lookupTransform(const std::string& target_frame,
                                                             const std::string& source_frame,
                                                             const rclcpp::Time& time,
                                                             const rclcpp::Duration timeout) const {
  return lookupTransform(target_frame, source_frame, fromRclcpp(time), fromRclcpp(timeout));
}

geometry_msgs::msg::TransformStamped Buffer::lookupTransform(const std::string& target_frame,
                                                             const tf2::TimePoint& target_time,
                                                             const std::string& source_frame,
                                                             const tf2::TimePoint& source_time,
                                                             const std::string& fixed_frame,
                                                             const tf2::Duration timeout) const {
  const auto start = std::chrono::steady_clock::now();
  waitFor(fixed_frame, source_frame, source_time, timeout, nullptr);
  const auto left =
      timeout - std::chrono::duration_cast<tf2::Duration>(std::chrono::steady_clock::now() - start);
  waitFor(target_frame, fixed_frame, target_time, std::max(left, tf2::Duration::zero()), nullptr);
  return tf2::BufferCore::lookupTransform(target_frame, target_time, source_frame, source_time,
                                          fixed_frame);
}

bool Buffer::canTransform(const std::string& target_frame, const std::string& source_frame,
                          const tf2::TimePoint& time, const tf2::Duration timeout,
                          std::string* errstr) const {
  return waitFor(target_frame, source_frame, time, timeout, errstr);
}

bool Buffer::canTransform(const std::string& target_frame, const std::string& source_frame,
                          const rclcpp::Time& time, const rclcpp::Duration timeout,
                          std::string* errstr) const {
  return waitFor(target_frame, source_frame, fromRclcpp(time), fromRclcpp(timeout), errstr);
}

}  // namespace tf2_ros
