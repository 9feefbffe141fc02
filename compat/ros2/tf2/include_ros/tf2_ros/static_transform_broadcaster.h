// Publishes static transforms on "/tf_static" (transient local). Every call
// republishes all static transforms sent so far, one per child frame, so a
// late subscriber receives the whole set in one message.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <mutex>
#include <vector>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "rclcpp/node.hpp"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/node_ref.h"
#include "tf2_ros/qos.hpp"

namespace tf2_ros {

class StaticTransformBroadcaster {
 public:
  using SharedPtr = std::shared_ptr<StaticTransformBroadcaster>;

  // `node`: a node, or a raw or shared pointer to one.
  template <class NodeT, class = std::enable_if_t<detail::IsNodeLike<NodeT>::value>>
  explicit StaticTransformBroadcaster(NodeT&& node, const rclcpp::QoS& qos = StaticBroadcasterQoS())
      : publisher_(detail::NodeRef(std::forward<NodeT>(node))
                       .template create_publisher<tf2_msgs::msg::TFMessage>("/tf_static", qos)) {}

  void sendTransform(const geometry_msgs::msg::TransformStamped& transform);
  void sendTransform(const std::vector<geometry_msgs::msg::TransformStamped>& transforms);

 private:
  std::mutex mutex_;
  tf2_msgs::msg::TFMessage net_message_;
  std::shared_ptr<rclcpp::Publisher<tf2_msgs::msg::TFMessage>> publisher_;
};

}  // namespace tf2_ros
