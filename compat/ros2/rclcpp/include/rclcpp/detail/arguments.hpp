// The ROS part of a command line: remapping rules and parameter overrides
// from "--ros-args ... [--]".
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

// Throws exceptions::RCLInvalidROSArgsError on a malformed ROS argument.
ParsedArguments parse_arguments(const std::vector<std::string>& args);

// A parameter value written as YAML: a scalar (bool, integer, double or
// string) or a flow sequence of one of these. Throws on anything else.
ParameterValue parse_parameter_value(const std::string& yaml_text);

// Loads a ROS 2 parameter file into `out` (later values replace earlier
// ones). Throws exceptions::RCLInvalidROSArgsError when the file cannot be
// read or is not a parameter file.
void load_parameter_file(const std::string& path, ParameterOverrides& out);

// True when a node key of a parameter file selects the node `node_fqn`.
bool node_key_matches(const std::string& key, const std::string& node_fqn);

// The parameter values for one node from the parsed overrides, in order.
void collect_overrides(const ParameterOverrides& overrides, const std::string& node_fqn,
                       std::map<std::string, ParameterValue>& out);

}  // namespace rclcpp::detail
