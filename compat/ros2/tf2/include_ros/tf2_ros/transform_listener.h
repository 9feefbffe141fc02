// Fills a transform buffer from "/tf" and "/tf_static".
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "rclcpp/executors.hpp"
#include "rclcpp/node.hpp"
#include "tf2/buffer_core.h"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/qos.hpp"

namespace tf2_ros {

class TransformListener {
 public:
  using SharedPtr = std::shared_ptr<TransformListener>;

  // Listens on a node of its own, spun on the listener's own thread.
  explicit TransformListener(tf2::BufferCore& buffer, bool spin_thread = true);

  // With spin_thread the listener still subscribes from a private node spun
  // on its own thread (the given node's executor is not involved); without
  // it, the subscriptions live on `node` and its executor delivers them.
  TransformListener(tf2::BufferCore& buffer, const std::shared_ptr<rclcpp::Node>& node,
                    bool spin_thread = true, const rclcpp::QoS& qos = DynamicListenerQoS(),
                    const rclcpp::QoS& static_qos = StaticListenerQoS());

  // Stops the spin thread before the subscriptions go; the buffer must
  // outlive the listener.
  ~TransformListener();

  TransformListener(const TransformListener&) = delete;
  TransformListener& operator=(const TransformListener&) = delete;

 private:
  void init(const std::shared_ptr<rclcpp::Node>& node, bool spin_thread, const rclcpp::QoS& qos,
            const rclcpp::QoS& static_qos);
  void onMessage(const tf2_msgs::msg::TFMessage& message, bool is_static);

  tf2::BufferCore& buffer_;
  std::shared_ptr<rclcpp::Node> node_;
  std::shared_ptr<rclcpp::Subscription<tf2_msgs::msg::TFMessage>> subscription_;
  std::shared_ptr<rclcpp::Subscription<tf2_msgs::msg::TFMessage>> static_subscription_;
  std::shared_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
  // Set by the spin thread when it is done; shared because the thread may
  // outlive the listener when destroyed from one of its own callbacks.
  std::shared_ptr<std::atomic<bool>> spin_done_;
  std::thread spin_thread_;
};

}  // namespace tf2_ros
