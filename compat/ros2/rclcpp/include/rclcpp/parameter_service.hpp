// The standard parameter services of a node, as rclcpp serves them:
// "~/get_parameters", "~/get_parameter_types", "~/set_parameters",
// "~/set_parameters_atomically", "~/describe_parameters" and
// "~/list_parameters" over the rcl_interfaces types. The node creates them
// when NodeOptions::start_parameter_services() is on (the default), in a
// callback group of their own so that a busy service of the node never holds
// up a parameter request.
#pragma once
#include <memory>

#include "rcl_interfaces/msg/parameter.hpp"
#include "rcl_interfaces/msg/parameter_value.hpp"
#include "rcl_interfaces/srv/describe_parameters.hpp"
#include "rcl_interfaces/srv/get_parameter_types.hpp"
#include "rcl_interfaces/srv/get_parameters.hpp"
#include "rcl_interfaces/srv/list_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters_atomically.hpp"
#include "rclcpp/callback_group.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/service.hpp"

namespace rclcpp {

class Node;

class ParameterService {
 public:
  using SharedPtr = std::shared_ptr<ParameterService>;

  // `node` must outlive the service (the node owns it).
  explicit ParameterService(Node& node);

 private:
  CallbackGroup::SharedPtr group_;
  Service<rcl_interfaces::srv::GetParameters>::SharedPtr get_parameters_;
  Service<rcl_interfaces::srv::GetParameterTypes>::SharedPtr get_parameter_types_;
  Service<rcl_interfaces::srv::SetParameters>::SharedPtr set_parameters_;
  Service<rcl_interfaces::srv::SetParametersAtomically>::SharedPtr set_parameters_atomically_;
  Service<rcl_interfaces::srv::DescribeParameters>::SharedPtr describe_parameters_;
  Service<rcl_interfaces::srv::ListParameters>::SharedPtr list_parameters_;
};

}  // namespace rclcpp
