#include "param_commands.hpp"

#include <algorithm>
#include <iostream>

#include "param_text.hpp"
#include "rcl_interfaces/srv/get_parameters.hpp"
#include "rcl_interfaces/srv/list_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters.hpp"
#include "rcl_interfaces/msg/parameter.hpp"

namespace ros_cli {
namespace {

// The node's service "<node>/<name>", the node given with or without its
// leading slash.
std::string serviceOf(std::string node, const std::string& name) {
  if (node.empty() || node[0] != '/') node = "/" + node;
  return node + "/" + name;
}

// One request, its answer or nullptr (reported on standard error).
template <class ServiceT>
std::shared_ptr<typename ServiceT::Response> call(
    const rclcpp::Node::SharedPtr& node, const std::string& service,
    std::shared_ptr<typename ServiceT::Request> request, double timeout_sec) {
  const auto timeout = std::chrono::nanoseconds(static_cast<int64_t>(timeout_sec * 1e9));
  auto client = node->create_client<ServiceT>(service);
  if (!client->wait_for_service(timeout)) {
    std::cerr << "Node not found\n";
    return nullptr;
  }
  auto future = client->async_send_request(request);
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  if (executor.spin_until_future_complete(future, timeout) != rclcpp::FutureReturnCode::SUCCESS) {
    std::cerr << "no answer from " << service << " within " << timeout_sec << " s\n";
    return nullptr;
  }
  return future.get();
}

int get(const rclcpp::Node::SharedPtr& node, const std::string& target, const std::string& name,
        double timeout) {
  using Srv = rcl_interfaces::srv::GetParameters;
  auto request = std::make_shared<Srv::Request>();
  request->names.push_back(name);
  auto response = call<Srv>(node, serviceOf(target, "get_parameters"), request, timeout);
  if (!response) return 1;
  if (response->values.empty()) {
    std::cout << "Parameter not set.\n";
    return 1;
  }
  std::cout << parameterValueText(response->values.front()) << "\n";
  return 0;
}

int set(const rclcpp::Node::SharedPtr& node, const std::string& target, const std::string& name,
        const std::string& value_text, double timeout) {
  using Srv = rcl_interfaces::srv::SetParameters;
  auto request = std::make_shared<Srv::Request>();
  // The value is YAML, read as ros2 param reads it.
  rcl_interfaces::msg::Parameter parameter;
  parameter.name = name;
  parameter.value = parameterValueFromText(value_text);
  request->parameters.push_back(parameter);
  auto response = call<Srv>(node, serviceOf(target, "set_parameters"), request, timeout);
  if (!response) return 1;
  if (response->results.size() != 1) {
    std::cerr << "Setting parameter failed: no result\n";
    return 1;
  }
  const auto& result = response->results.front();
  if (result.successful) {
    std::cout << "Set parameter successful" << (result.reason.empty() ? "" : ": " + result.reason)
              << "\n";
    return 0;
  }
  std::cerr << "Setting parameter failed" << (result.reason.empty() ? "" : ": " + result.reason)
            << "\n";
  return 1;
}

int list(const rclcpp::Node::SharedPtr& node, const std::string& target, double timeout) {
  using Srv = rcl_interfaces::srv::ListParameters;
  auto request = std::make_shared<Srv::Request>();
  request->depth = Srv::Request::DEPTH_RECURSIVE;
  auto response = call<Srv>(node, serviceOf(target, "list_parameters"), request, timeout);
  if (!response) return 1;
  std::vector<std::string> names = response->result.names;
  std::sort(names.begin(), names.end());
  for (const auto& n : names) std::cout << "  " << n << "\n";
  return 0;
}

}  // namespace

int runParamCommand(const rclcpp::Node::SharedPtr& client_node,
                    const std::vector<std::string>& args, double timeout_sec) {
  if (args.size() == 3 && args[0] == "get") return get(client_node, args[1], args[2], timeout_sec);
  if (args.size() == 4 && args[0] == "set") {
    return set(client_node, args[1], args[2], args[3], timeout_sec);
  }
  if (args.size() == 2 && args[0] == "list") return list(client_node, args[1], timeout_sec);
  return 2;
}

}  // namespace ros_cli
