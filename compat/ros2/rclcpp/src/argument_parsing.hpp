// The parser of the ROS part of a command line and of parameter files; inside
// the library only (rclcpp has no public parser of its own).
#pragma once
#include <map>
#include <string>
#include <vector>

#include "rclcpp/detail/arguments.hpp"
#include "rclcpp/parameter_value.hpp"

namespace rclcpp::detail {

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
