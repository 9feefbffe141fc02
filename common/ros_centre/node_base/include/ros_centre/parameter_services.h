// The node's standard parameter services, served by the node itself:
// "~/get_parameters", "~/get_parameter_types", "~/set_parameters",
// "~/set_parameters_atomically", "~/describe_parameters" and
// "~/list_parameters" over the rcl_interfaces types, with rclcpp's names, QoS
// and answers. rclcpp's own services let a failure other than an undeclared
// name escape (an empty name, a type code outside 0-9, an on-set callback that
// throws), and on ROS 2 Humble that ends the executor's spin and the process.
// These answer every request: what rclcpp answers for an undeclared name, and
// `successful: false` with the failure's text for every other refusal.
#pragma once

#include <memory>

#include <rcl_interfaces/srv/describe_parameters.hpp>
#include <rcl_interfaces/srv/get_parameter_types.hpp>
#include <rcl_interfaces/srv/get_parameters.hpp>
#include <rcl_interfaces/srv/list_parameters.hpp>
#include <rcl_interfaces/srv/set_parameters.hpp>
#include <rcl_interfaces/srv/set_parameters_atomically.hpp>
#include <rclcpp/rclcpp.hpp>

namespace nuvexia {

// Options for a node that serves its parameters through ParameterServices:
// rclcpp's own parameter services off, everything else as `base` has it.
rclcpp::NodeOptions WithOwnParameterServices(rclcpp::NodeOptions base = rclcpp::NodeOptions());

// The answers, one per service, never throwing. An undeclared name gives
// rclcpp's answer: an empty list from get, get types and describe, "parameter
// '<name>' cannot be set because it was not declared" for one parameter of
// set, "One or more parameters were not declared before setting" from set
// atomically.
namespace parameter_answers {

namespace srv = rcl_interfaces::srv;

void GetParameters(rclcpp::Node& node, const srv::GetParameters::Request& request,
                   srv::GetParameters::Response& response);
void GetParameterTypes(rclcpp::Node& node, const srv::GetParameterTypes::Request& request,
                       srv::GetParameterTypes::Response& response);
// One result per parameter, each set on its own, as rclcpp does.
void SetParameters(rclcpp::Node& node, const srv::SetParameters::Request& request,
                   srv::SetParameters::Response& response);
void SetParametersAtomically(rclcpp::Node& node,
                             const srv::SetParametersAtomically::Request& request,
                             srv::SetParametersAtomically::Response& response);
void DescribeParameters(rclcpp::Node& node, const srv::DescribeParameters::Request& request,
                        srv::DescribeParameters::Response& response);
void ListParameters(rclcpp::Node& node, const srv::ListParameters::Request& request,
                    srv::ListParameters::Response& response);

}  // namespace parameter_answers

// The six services on `node`, in its default callback group as rclcpp has
// them. The node must have been created WithOwnParameterServices(). The
// services hold the node weakly (the node does not keep them alive: this
// object does). Throws what rclcpp's create_service throws.
class ParameterServices {
 public:
  explicit ParameterServices(const std::shared_ptr<rclcpp::Node>& node);

 private:
  rclcpp::Service<rcl_interfaces::srv::GetParameters>::SharedPtr get_;
  rclcpp::Service<rcl_interfaces::srv::GetParameterTypes>::SharedPtr get_types_;
  rclcpp::Service<rcl_interfaces::srv::SetParameters>::SharedPtr set_;
  rclcpp::Service<rcl_interfaces::srv::SetParametersAtomically>::SharedPtr set_atomically_;
  rclcpp::Service<rcl_interfaces::srv::DescribeParameters>::SharedPtr describe_;
  rclcpp::Service<rcl_interfaces::srv::ListParameters>::SharedPtr list_;
};

}  // namespace nuvexia
