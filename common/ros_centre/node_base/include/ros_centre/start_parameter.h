// Declaring a parameter the node reads once at start, with the value it is
// started with (a parameter file, -p), and what is done with a start value
// the parameter refuses (of another type, outside the descriptor's range).
#pragma once

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>

#include <rclcpp/rclcpp.hpp>

namespace nuvexia {

// A parameter's declaration at start. `value`: the declared value, empty
// when the parameter could not be declared. `refused`: why the start value
// was refused (the client library's reason), empty when it was taken.
template <class T>
struct StartDeclaration {
  std::optional<T> value;
  std::string refused;
};

// Declares `name` on `node` with `default_value` and `descriptor`, the start
// value taking precedence. A refused start value leaves the parameter
// undeclared unless `default_on_refusal`: then it is declared at
// `default_value`, so that it is listed, read and set like any other.
template <class T>
StartDeclaration<T> DeclareStartParameter(
    rclcpp::Node& node, const std::string& name, const T& default_value,
    const rcl_interfaces::msg::ParameterDescriptor& descriptor, bool default_on_refusal) {
  StartDeclaration<T> result;
  try {
    result.value = node.declare_parameter<T>(name, default_value, descriptor, false);
    return result;
  } catch (const std::exception& e) {
    result.refused = e.what();
  }
  if (!default_on_refusal) return result;
  try {
    result.value = node.declare_parameter<T>(name, default_value, descriptor, true);
  } catch (const std::exception& e) {
    result.refused += "; declaring the default failed too: " + std::string(e.what());
  }
  return result;
}

// What a start value of parameter type `type` must be under `descriptor`,
// for the line refusing one: "integer from 0 to 2147483647", "double", ...
inline std::string ExpectedStartValue(const rcl_interfaces::msg::ParameterDescriptor& descriptor,
                                      rclcpp::ParameterType type) {
  std::string text = rclcpp::to_string(type);
  char range[96] = "";
  if (type == rclcpp::PARAMETER_INTEGER && !descriptor.integer_range.empty()) {
    const auto& r = descriptor.integer_range.front();
    std::snprintf(range, sizeof range, " from %" PRId64 " to %" PRId64, r.from_value, r.to_value);
  } else if (type == rclcpp::PARAMETER_DOUBLE && !descriptor.floating_point_range.empty()) {
    const auto& r = descriptor.floating_point_range.front();
    std::snprintf(range, sizeof range, " from %g to %g", r.from_value, r.to_value);
  }
  return text + range;
}

// The line refusing a start value of `declaration` for parameter `name`
// under `descriptor`: "parameter NAME: start value refused (EXPECTED
// expected), declared at its default DEFAULT: REASON", without the default
// part when the parameter was not declared. `shown_default`: the default as
// the log shows it.
template <class T>
std::string StartValueRefusal(const std::string& name, const StartDeclaration<T>& declaration,
                              const rcl_interfaces::msg::ParameterDescriptor& descriptor,
                              const std::string& shown_default) {
  std::string text = "parameter " + name + ": start value refused (" +
                     ExpectedStartValue(descriptor, rclcpp::ParameterValue(T{}).get_type()) +
                     " expected)";
  if (declaration.value) text += ", declared at its default " + shown_default;
  return text + ": " + declaration.refused;
}

}  // namespace nuvexia
