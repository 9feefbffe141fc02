// `ros_cli param get|set|list` over a node's standard parameter services, with
// the output of `ros2 param`.
#pragma once

#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"

namespace ros_cli {

// args: "get <node> <name>", "set <node> <name> <yaml value>" or
// "list <node>". Returns the exit code: 0 done, 1 refused or no answer,
// 2 bad usage.
int runParamCommand(const rclcpp::Node::SharedPtr& client_node,
                    const std::vector<std::string>& args, double timeout_sec);

}  // namespace ros_cli
