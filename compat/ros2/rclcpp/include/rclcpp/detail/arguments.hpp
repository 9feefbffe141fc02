// The ROS part of a command line as the context and the nodes keep it:
// remapping rules and parameter overrides from "--ros-args ... [--]". The
// parser lives inside the library (src/argument_parsing.hpp).
#pragma once
#include <map>
#include <string>
#include <vector>

#include "rclcpp/parameter_value.hpp"

namespace rclcpp::detail {

struct RemapRule {
  enum class Kind { Name, NodeName, Namespace };
  Kind kind = Kind::Name;
  std::string node;  // empty: the rule applies to every node
  std::string from;
  std::string to;
};

// Parameter values per node key ("/**", "/ns/node", "node", ...). Keys are
// kept sorted as the ROS 2 tools apply them, which makes fully qualified node
// names win over wildcards; within one key the later value wins.
using ParameterOverrides = std::map<std::string, std::map<std::string, ParameterValue>>;

struct ParsedArguments {
  std::vector<RemapRule> remaps;
  ParameterOverrides overrides;
  std::vector<std::string> non_ros_arguments;
  std::string log_level;
};

}  // namespace rclcpp::detail
