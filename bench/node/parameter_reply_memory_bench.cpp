// Resident memory of perception_main over describe_parameters calls, each
// from a fresh client (a tool started per call does the same): growth from
// after a warm-up of 50 calls to the end, in MiB. A parameter service whose
// replies stay in its writer's history grows with every call up to its
// depth (1,000 replies); one that drops them once acknowledged stays flat.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <rcl_interfaces/srv/describe_parameters.hpp>
#include <rcl_interfaces/srv/list_parameters.hpp>
#include <rclcpp/rclcpp.hpp>

#include "fixture_ros_domain/ros_domain.h"
#include "node_process.h"

namespace {

using namespace std::chrono_literals;
using Describe = rcl_interfaces::srv::DescribeParameters;
using List = rcl_interfaces::srv::ListParameters;

constexpr char kNode[] = "/arm_perception_node";

// VmRSS of `pid` in MiB, 0 when unreadable.
double ResidentMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

// One call from a client made for it; false when it went unanswered.
template <class ServiceT>
bool CallOnce(const rclcpp::Node::SharedPtr& node, const std::string& service,
              std::shared_ptr<typename ServiceT::Request> request,
              typename ServiceT::Response* response = nullptr) {
  auto client = node->create_client<ServiceT>(service);
  if (!client->wait_for_service(10s)) return false;
  auto future = client->async_send_request(request).future.share();
  if (rclcpp::spin_until_future_complete(node, future, 10s) != rclcpp::FutureReturnCode::SUCCESS) {
    return false;
  }
  if (response) *response = *future.get();
  return true;
}

void DescribeParametersFromFreshClients(benchmark::State& state) {
  const int calls = static_cast<int>(state.range(0));
  fixture_ros_domain::UseOwnDomain();
  rclcpp::init(0, nullptr);
  {
    node_test::Prefix prefix;
    node_test::NodeProcess process(prefix, {}, fixture_ros_domain::DomainText());
    auto node = std::make_shared<rclcpp::Node>("describe_parameters_bench");
    List::Response names;
    if (!process.WaitReady() || !CallOnce<List>(node, std::string(kNode) + "/list_parameters",
                                                std::make_shared<List::Request>(), &names)) {
      state.SkipWithError("the node did not start or list its parameters");
      rclcpp::shutdown();
      return;
    }
    auto request = std::make_shared<Describe::Request>();
    request->names = names.result.names;
    const std::string describe = std::string(kNode) + "/describe_parameters";
    for (int i = 0; i < 50; ++i) CallOnce<Describe>(node, describe, request);
    const double before = ResidentMiB(process.pid());
    int answered = 0;
    for (auto _ : state) {
      for (int i = 0; i < calls; ++i) answered += CallOnce<Describe>(node, describe, request);
    }
    state.counters["node_growth_MiB"] = ResidentMiB(process.pid()) - before;
    state.counters["answered"] = answered;
    state.counters["parameters"] = static_cast<double>(request->names.size());
  }
  rclcpp::shutdown();
}
BENCHMARK(DescribeParametersFromFreshClients)
    ->Arg(1200)
    ->ArgName("calls")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
