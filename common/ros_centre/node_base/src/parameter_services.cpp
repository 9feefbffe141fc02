#include "ros_centre/parameter_services.h"

#include <string>
#include <utility>
#include <vector>

#include "utils/current_error_text.h"

namespace nuvexia {

rclcpp::NodeOptions WithOwnParameterServices(rclcpp::NodeOptions base) {
  base.start_parameter_services(false);
  return base;
}

namespace parameter_answers {
namespace {

using rcl_interfaces::msg::SetParametersResult;

SetParametersResult Refused(std::string reason) {
  SetParametersResult result;
  result.successful = false;
  result.reason = std::move(reason);
  return result;
}

// One change, all of it or none. An undeclared name is refused with
// `undeclared_reason`, or with the exception's own text when that is empty.
SetParametersResult SetAtomically(rclcpp::Node& node,
                                  const std::vector<rcl_interfaces::msg::Parameter>& messages,
                                  const std::string& undeclared_reason) {
  try {
    std::vector<rclcpp::Parameter> parameters;
    parameters.reserve(messages.size());
    for (const auto& m : messages) parameters.push_back(rclcpp::Parameter::from_parameter_msg(m));
    return node.set_parameters_atomically(parameters);
  } catch (const rclcpp::exceptions::ParameterNotDeclaredException& e) {
    RCLCPP_DEBUG(node.get_logger(), "Failed to set parameters: %s", e.what());
    return Refused(undeclared_reason.empty() ? std::string(e.what()) : undeclared_reason);
  } catch (...) {
    const std::string reason = utils::CurrentErrorText();
    RCLCPP_DEBUG(node.get_logger(), "Failed to set parameters: %s", reason.c_str());
    return Refused(reason);
  }
}

// Runs a query; on any failure logs it at DEBUG and runs `clear`, which
// leaves the answer empty, as rclcpp answers an undeclared name.
template <class Query, class Clear>
void QueryOrEmpty(rclcpp::Node& node, const char* what, Query&& query, Clear&& clear) {
  try {
    query();
  } catch (...) {
    RCLCPP_DEBUG(node.get_logger(), "Failed to %s: %s", what, utils::CurrentErrorText().c_str());
    clear();
  }
}

}  // namespace

void GetParameters(rclcpp::Node& node, const srv::GetParameters::Request& request,
                   srv::GetParameters::Response& response) {
  QueryOrEmpty(
      node, "get parameters",
      [&] {
        for (const auto& p : node.get_parameters(request.names)) {
          response.values.push_back(p.get_value_message());
        }
      },
      [&] { response.values.clear(); });
}

void GetParameterTypes(rclcpp::Node& node, const srv::GetParameterTypes::Request& request,
                       srv::GetParameterTypes::Response& response) {
  QueryOrEmpty(
      node, "get parameter types",
      [&] { response.types = node.get_parameter_types(request.names); },
      [&] { response.types.clear(); });
}

void SetParameters(rclcpp::Node& node, const srv::SetParameters::Request& request,
                   srv::SetParameters::Response& response) {
  response.results.clear();
  response.results.reserve(request.parameters.size());
  for (const auto& p : request.parameters) {
    response.results.push_back(SetAtomically(node, {p}, std::string()));
  }
}

void SetParametersAtomically(rclcpp::Node& node,
                             const srv::SetParametersAtomically::Request& request,
                             srv::SetParametersAtomically::Response& response) {
  response.result = SetAtomically(node, request.parameters,
                                  "One or more parameters were not declared before setting");
}

void DescribeParameters(rclcpp::Node& node, const srv::DescribeParameters::Request& request,
                        srv::DescribeParameters::Response& response) {
  QueryOrEmpty(
      node, "describe parameters",
      [&] { response.descriptors = node.describe_parameters(request.names); },
      [&] { response.descriptors.clear(); });
}

void ListParameters(rclcpp::Node& node, const srv::ListParameters::Request& request,
                    srv::ListParameters::Response& response) {
  QueryOrEmpty(
      node, "list parameters",
      [&] { response.result = node.list_parameters(request.prefixes, request.depth); },
      [&] { response.result = rcl_interfaces::msg::ListParametersResult(); });
}

}  // namespace parameter_answers

namespace {

// A service of `node` whose callback answers through `answer` while the node
// lives.
template <class ServiceT, class Answer>
typename rclcpp::Service<ServiceT>::SharedPtr Serve(const std::shared_ptr<rclcpp::Node>& node,
                                                    const std::string& name, Answer answer) {
  std::weak_ptr<rclcpp::Node> weak = node;
  return node->create_service<ServiceT>(
      name,
      [weak, answer](const std::shared_ptr<typename ServiceT::Request> request,
                     std::shared_ptr<typename ServiceT::Response> response) {
        if (auto n = weak.lock()) answer(*n, *request, *response);
      },
      rmw_qos_profile_parameters);
}

}  // namespace

ParameterServices::ParameterServices(const std::shared_ptr<rclcpp::Node>& node) {
  namespace srv = rcl_interfaces::srv;
  namespace answers = parameter_answers;
  get_ = Serve<srv::GetParameters>(node, "~/get_parameters", answers::GetParameters);
  get_types_ =
      Serve<srv::GetParameterTypes>(node, "~/get_parameter_types", answers::GetParameterTypes);
  set_ = Serve<srv::SetParameters>(node, "~/set_parameters", answers::SetParameters);
  set_atomically_ = Serve<srv::SetParametersAtomically>(node, "~/set_parameters_atomically",
                                                        answers::SetParametersAtomically);
  describe_ =
      Serve<srv::DescribeParameters>(node, "~/describe_parameters", answers::DescribeParameters);
  list_ = Serve<srv::ListParameters>(node, "~/list_parameters", answers::ListParameters);
}

}  // namespace nuvexia
