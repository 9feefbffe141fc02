#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "rclcpp/context.hpp"
#include "rclcpp/detail/wake.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/subscription.hpp"

namespace rclcpp {

// Waits for the next message of `subscription` and takes it into `out`.
// False on timeout (negative: wait for ever) or when the context shuts down.
template <class MsgT, class Rep = int64_t, class Period = std::milli>
bool wait_for_message(
    MsgT& out, std::shared_ptr<Subscription<MsgT>> subscription, std::shared_ptr<Context> context,
    std::chrono::duration<Rep, Period> time_to_wait = std::chrono::duration<Rep, Period>(-1)) {
  std::optional<std::chrono::steady_clock::time_point> end;
  if (time_to_wait >= std::chrono::duration<Rep, Period>::zero()) {
    end = std::chrono::steady_clock::now() +
          std::chrono::duration_cast<std::chrono::nanoseconds>(time_to_wait);
  }
  for (;;) {
    const uint64_t seen = detail::wake_generation();
    if (!context || !context->is_valid()) return false;
    MessageInfo info;
    if (subscription->take(out, info)) return true;
    if (end && std::chrono::steady_clock::now() >= *end) return false;
    detail::wait_for_wake(seen, end);
  }
}

// Subscribes afresh to `topic` on `node` and waits for the next message
// published after this call.
template <class MsgT, class Rep = int64_t, class Period = std::milli>
bool wait_for_message(
    MsgT& out, rclcpp::Node::SharedPtr node, const std::string& topic,
    std::chrono::duration<Rep, Period> time_to_wait = std::chrono::duration<Rep, Period>(-1)) {
  auto sub = node->create_subscription<MsgT>(topic, 1, [](const std::shared_ptr<const MsgT>) {});
  return wait_for_message<MsgT, Rep, Period>(
      out, sub, node->get_node_base_interface()->get_context(), time_to_wait);
}

}  // namespace rclcpp
