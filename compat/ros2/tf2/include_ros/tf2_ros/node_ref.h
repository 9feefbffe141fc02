// The node behind whatever a tf2_ros constructor is given: a node, a raw or
// shared pointer to one (`this` inside a node's constructor included).
#pragma once

#include <utility>

#include "rclcpp/node.hpp"

namespace tf2_ros::detail {

inline rclcpp::Node& NodeRef(rclcpp::Node& node) { return node; }

template <class NodePtr>
auto NodeRef(NodePtr&& node) -> decltype(static_cast<rclcpp::Node&>(*node)) {
  return *node;
}

// Usable as a constructor constraint: true for the forms above only, so a
// `bool` never passes for a node and a node never for a `bool`.
template <class NodeT, class = void>
struct IsNodeLike : std::false_type {};
template <class NodeT>
struct IsNodeLike<NodeT, std::void_t<decltype(NodeRef(std::declval<NodeT>()))>> : std::true_type {};

}  // namespace tf2_ros::detail
