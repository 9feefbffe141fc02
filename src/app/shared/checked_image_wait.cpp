#include "checked_image_wait.h"

#include <rclcpp/wait_for_message.hpp>

#include "msg_intake/image_check.h"
#include "msg_intake/refusal_log.h"

namespace nuvexia::perception {

namespace {

msg_intake::RefusalLog& ImageRefusals() {
  static msg_intake::RefusalLog log("image");
  return log;
}

}  // namespace

bool WaitForCheckedImage(
    sensor_msgs::msg::Image& out,
    const std::shared_ptr<rclcpp::Subscription<sensor_msgs::msg::Image>>& subscription,
    const std::shared_ptr<rclcpp::Context>& context, const std::string& topic,
    std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  std::chrono::nanoseconds left = timeout;
  for (;;) {
    sensor_msgs::msg::Image image;
    if (!rclcpp::wait_for_message(image, subscription, context, left)) return false;
    const msg_intake::Refusal refusal = msg_intake::CheckImage(image);
    if (!refusal) {
      out = std::move(image);
      return true;
    }
    ImageRefusals().Refused(topic, *refusal);
    // Never a negative wait: rclcpp reads that as "for ever".
    left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left <= std::chrono::nanoseconds::zero()) return false;
  }
}

}  // namespace nuvexia::perception
