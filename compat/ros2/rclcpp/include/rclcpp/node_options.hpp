#pragma once
#include <string>
#include <vector>

#include "rclcpp/context.hpp"
#include "rclcpp/parameter.hpp"

namespace rclcpp {

class NodeOptions {
 public:
  NodeOptions() = default;

  Context::SharedPtr context() const {
    return context_ ? context_ : contexts::get_global_default_context();
  }
  NodeOptions& context(Context::SharedPtr context) {
    context_ = std::move(context);
    return *this;
  }

  // ROS arguments of this node alone ("--ros-args -r a:=b -p x:=1 ...").
  const std::vector<std::string>& arguments() const { return arguments_; }
  NodeOptions& arguments(const std::vector<std::string>& arguments) {
    arguments_ = arguments;
    return *this;
  }

  const std::vector<Parameter>& parameter_overrides() const { return parameter_overrides_; }
  NodeOptions& parameter_overrides(const std::vector<Parameter>& overrides) {
    parameter_overrides_ = overrides;
    return *this;
  }
  template <class ParameterT>
  NodeOptions& append_parameter_override(const std::string& name, const ParameterT& value) {
    parameter_overrides_.emplace_back(name, ParameterValue(value));
    return *this;
  }

  bool use_global_arguments() const { return use_global_arguments_; }
  NodeOptions& use_global_arguments(bool v) {
    use_global_arguments_ = v;
    return *this;
  }
  bool allow_undeclared_parameters() const { return allow_undeclared_parameters_; }
  NodeOptions& allow_undeclared_parameters(bool v) {
    allow_undeclared_parameters_ = v;
    return *this;
  }
  bool automatically_declare_parameters_from_overrides() const { return auto_declare_; }
  NodeOptions& automatically_declare_parameters_from_overrides(bool v) {
    auto_declare_ = v;
    return *this;
  }
  // The node's standard parameter services (on by default, as in rclcpp).
  bool start_parameter_services() const { return start_parameter_services_; }
  NodeOptions& start_parameter_services(bool v) {
    start_parameter_services_ = v;
    return *this;
  }
  // Accepted for source compatibility; this client has no parameter event
  // publisher, no intra-process path and no separate clock thread option.
  bool start_parameter_event_publisher() const { return false; }
  NodeOptions& start_parameter_event_publisher(bool) { return *this; }
  bool use_intra_process_comms() const { return false; }
  NodeOptions& use_intra_process_comms(bool) { return *this; }

 private:
  Context::SharedPtr context_;
  std::vector<std::string> arguments_;
  std::vector<Parameter> parameter_overrides_;
  bool use_global_arguments_ = true;
  bool allow_undeclared_parameters_ = false;
  bool auto_declare_ = false;
  bool start_parameter_services_ = true;
};

}  // namespace rclcpp
