// Node's queries over many parameters at once, as the parameter services
// answer them.
#include <algorithm>

#include "rcl_interfaces/srv/list_parameters.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/node.hpp"

namespace rclcpp {
namespace {

// Number of "." separators in a name part.
uint64_t Separators(const std::string& s) {
  return static_cast<uint64_t>(std::count(s.begin(), s.end(), '.'));
}

// True when `name` lies within `depth` levels below the prefix (a depth of 0
// means any depth); with no prefixes every name is measured from the root.
bool Listed(const std::string& name, const std::vector<std::string>& prefixes, uint64_t depth) {
  const bool recursive = depth == rcl_interfaces::srv::ListParameters::Request::DEPTH_RECURSIVE;
  if (prefixes.empty()) return recursive || Separators(name) < depth;
  for (const auto& prefix : prefixes) {
    if (name == prefix) return true;
    const std::string lead = prefix + ".";
    if (name.compare(0, lead.size(), lead) == 0 &&
        (recursive || Separators(name.substr(prefix.size())) < depth)) {
      return true;
    }
  }
  return false;
}

}  // namespace

rcl_interfaces::msg::ListParametersResult Node::list_parameters(
    const std::vector<std::string>& prefixes, uint64_t depth) const {
  std::lock_guard<std::recursive_mutex> lock(parameters_mutex_);
  rcl_interfaces::msg::ListParametersResult result;
  for (const auto& entry : parameters_) {
    const std::string& name = entry.first;
    if (!Listed(name, prefixes, depth)) continue;
    result.names.push_back(name);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) {
      const std::string prefix = name.substr(0, dot);
      if (std::find(result.prefixes.begin(), result.prefixes.end(), prefix) ==
          result.prefixes.end()) {
        result.prefixes.push_back(prefix);
      }
    }
  }
  return result;
}

std::vector<uint8_t> Node::get_parameter_types(const std::vector<std::string>& names) const {
  std::lock_guard<std::recursive_mutex> lock(parameters_mutex_);
  std::vector<uint8_t> types;
  for (const auto& name : names) {
    auto it = parameters_.find(name);
    if (it != parameters_.end()) {
      types.push_back(static_cast<uint8_t>(it->second.value.get_type()));
    } else if (options_.allow_undeclared_parameters()) {
      types.push_back(static_cast<uint8_t>(PARAMETER_NOT_SET));
    } else {
      // As rclcpp: one undeclared name refuses the whole query.
      throw exceptions::ParameterNotDeclaredException(name);
    }
  }
  return types;
}

std::vector<rcl_interfaces::msg::ParameterDescriptor> Node::describe_parameters(
    const std::vector<std::string>& names) const {
  std::vector<rcl_interfaces::msg::ParameterDescriptor> out;
  for (const auto& name : names) out.push_back(describe_parameter(name));
  return out;
}

}  // namespace rclcpp
