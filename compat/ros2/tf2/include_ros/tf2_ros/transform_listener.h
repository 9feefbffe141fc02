// Fills a transform buffer from "/tf" and "/tf_static".
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "rclcpp/executors.hpp"
#include "rclcpp/node.hpp"
#include "tf2/buffer_core.h"
#include "tf2_ros/node_ref.h"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/qos.hpp"

namespace tf2_ros {

class TransformListener {
 public:
  using SharedPtr = std::shared_ptr<TransformListener>;

  // Listens on a node of its own, spun on the listener's own thread.
  explicit TransformListener(tf2::BufferCore& buffer, bool spin_thread = true,
                             const rclcpp::QoS& qos = DynamicListenerQoS(),
                             const rclcpp::QoS& static_qos = StaticListenerQoS());

  // `node`: a node, or a raw or shared pointer to one (as in
  // `TransformListener(*buffer, this)`). With spin_thread the listener
  // still subscribes from a private node spun on its own thread (the given
  // node's executor is not involved); without it, the subscriptions live on
  // `node` and its executor delivers them.
  TransformListener(tf2::BufferCore& buffer, rclcpp::Node& node, bool spin_thread = true,
                    const rclcpp::QoS& qos = DynamicListenerQoS(),
                    const rclcpp::QoS& static_qos = StaticListenerQoS());
  template <class NodeT, class = std::enable_if_t<detail::IsNodeLike<NodeT>::value>>
  TransformListener(tf2::BufferCore& buffer, NodeT&& node, bool spin_thread = true,
                    const rclcpp::QoS& qos = DynamicListenerQoS(),
                    const rclcpp::QoS& static_qos = StaticListenerQoS())
      : TransformListener(buffer, detail::NodeRef(std::forward<NodeT>(node)), spin_thread, qos,
                          static_qos) {}

  // Stops the spin thread before the subscriptions go; the buffer must
  // outlive the listener.
  ~TransformListener();

  TransformListener(const TransformListener&) = delete;
  TransformListener& operator=(const TransformListener&) = delete;

 private:
  void init(rclcpp::Node& node, bool spin_thread, const rclcpp::QoS& qos,
            const rclcpp::QoS& static_qos);
  void onMessage(const tf2_msgs::msg::TFMessage& message, bool is_static);

  tf2::BufferCore& buffer_;
  std::shared_ptr<rclcpp::Node> private_node_;  // set when spinning a thread of its own
  rclcpp::Logger logger_;
  std::shared_ptr<rclcpp::Subscription<tf2_msgs::msg::TFMessage>> subscription_;
  std::shared_ptr<rclcpp::Subscription<tf2_msgs::msg::TFMessage>> static_subscription_;
  std::shared_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
  // Set by the spin thread when it is done; shared because the thread may
  // outlive the listener when destroyed from one of its own callbacks.
  std::shared_ptr<std::atomic<bool>> spin_done_;
  std::thread spin_thread_;
};

}  // namespace tf2_ros
