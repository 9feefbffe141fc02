// Sends a node's standard parameter services the requests a hostile or broken
// peer may send, and checks that each is answered:
//   parameter_probe <node> <declared parameter> [--fuzz N --seed S] [--timeout SEC]
// Without --fuzz: the malformed parameters (an empty name, type codes 10, 200
// and 255, an undeclare of the declared, statically typed parameter) to
// set_parameters and set_parameters_atomically, each to be answered
// `successful: false` with a reason. With --fuzz: N seeded random requests to
// all six services, each to be answered (a set with one result per
// parameter), stopping at the first that is not. One line per malformed
// request, one summary line; exit status 0 when every request was answered as
// it must be, 1 otherwise, 2 for bad arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <rcl_interfaces/srv/describe_parameters.hpp>
#include <rcl_interfaces/srv/get_parameter_types.hpp>
#include <rcl_interfaces/srv/get_parameters.hpp>
#include <rcl_interfaces/srv/list_parameters.hpp>
#include <rcl_interfaces/srv/set_parameters.hpp>
#include <rcl_interfaces/srv/set_parameters_atomically.hpp>
#include <rclcpp/rclcpp.hpp>

#include "fixture_parameter_requests/parameter_requests.h"

namespace {

namespace srv = rcl_interfaces::srv;
using fixture_parameter_requests::Service;

class Probe {
 public:
  Probe(std::string node, double timeout_s)
      : node_(std::make_shared<rclcpp::Node>("parameter_probe")),
        target_(node.empty() || node[0] != '/' ? "/" + node : node),
        timeout_(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(timeout_s))) {
    executor_.add_node(node_);
  }

  // The answer, or nullptr when none came within the timeout in 3 tries (a
  // reply can be lost while the server has not yet matched a new client).
  template <class ServiceT>
  std::shared_ptr<typename ServiceT::Response> Call(Service s,
                                                    const typename ServiceT::Request& request) {
    auto client = Client<ServiceT>(s);
    if (!client) return nullptr;
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto future =
          client->async_send_request(std::make_shared<typename ServiceT::Request>(request));
      if (executor_.spin_until_future_complete(future, timeout_) ==
          rclcpp::FutureReturnCode::SUCCESS) {
        return future.get();
      }
      client->remove_pending_request(future.request_id);
    }
    return nullptr;
  }

  rclcpp::Node& node() { return *node_; }

 private:
  template <class ServiceT>
  typename rclcpp::Client<ServiceT>::SharedPtr Client(Service s) {
    auto& slot = clients_[static_cast<size_t>(s)];
    if (!slot) {
      auto client = node_->create_client<ServiceT>(target_ + "/" +
                                                   fixture_parameter_requests::ServiceName(s));
      if (!client->wait_for_service(timeout_)) return nullptr;
      slot = client;
    }
    return std::static_pointer_cast<rclcpp::Client<ServiceT>>(slot);
  }

  std::shared_ptr<rclcpp::Node> node_;
  std::string target_;
  std::chrono::nanoseconds timeout_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::shared_ptr<rclcpp::ClientBase> clients_[6];
};

// "refused, <reason>" or "successful, <reason>"; "no answer" for none.
std::string Outcome(const rcl_interfaces::msg::SetParametersResult* result) {
  if (!result) return "no answer";
  return (result->successful ? "successful, " : "refused, ") + result->reason;
}

bool RefusedWithReason(const rcl_interfaces::msg::SetParametersResult* result) {
  return result && !result->successful && !result->reason.empty();
}

// Each malformed parameter alone and atomically: refused with a reason.
int SendMalformed(Probe& probe, const std::string& declared) {
  const auto malformed = fixture_parameter_requests::MalformedParameters(declared);
  int bad = 0;
  for (const auto& m : malformed) {
    srv::SetParameters::Request set;
    set.parameters = {m.parameter};
    const auto one = probe.Call<srv::SetParameters>(Service::kSet, set);
    const auto* one_result = one && one->results.size() == 1 ? &one->results[0] : nullptr;
    srv::SetParametersAtomically::Request atomic;
    atomic.parameters = {m.parameter};
    const auto all = probe.Call<srv::SetParametersAtomically>(Service::kSetAtomically, atomic);
    const auto* all_result = all ? &all->result : nullptr;
    std::printf("set_parameters %s: %s\n", m.what.c_str(), Outcome(one_result).c_str());
    std::printf("set_parameters_atomically %s: %s\n", m.what.c_str(), Outcome(all_result).c_str());
    bad += !RefusedWithReason(one_result) + !RefusedWithReason(all_result);
  }
  std::printf("malformed parameters: %d of %zu requests not refused with a reason\n", bad,
              2 * malformed.size());
  return bad == 0 ? 0 : 1;
}

// True when the request was answered in its shape.
bool SendRandom(Probe& probe, const fixture_parameter_requests::RandomRequest& r) {
  switch (r.service) {
    case Service::kGet: {
      srv::GetParameters::Request q;
      q.names = r.names;
      return probe.Call<srv::GetParameters>(r.service, q) != nullptr;
    }
    case Service::kGetTypes: {
      srv::GetParameterTypes::Request q;
      q.names = r.names;
      return probe.Call<srv::GetParameterTypes>(r.service, q) != nullptr;
    }
    case Service::kDescribe: {
      srv::DescribeParameters::Request q;
      q.names = r.names;
      return probe.Call<srv::DescribeParameters>(r.service, q) != nullptr;
    }
    case Service::kList: {
      srv::ListParameters::Request q;
      q.prefixes = r.prefixes;
      q.depth = r.depth;
      return probe.Call<srv::ListParameters>(r.service, q) != nullptr;
    }
    case Service::kSet: {
      srv::SetParameters::Request q;
      q.parameters = r.parameters;
      const auto a = probe.Call<srv::SetParameters>(r.service, q);
      return a && a->results.size() == r.parameters.size();
    }
    case Service::kSetAtomically: {
      srv::SetParametersAtomically::Request q;
      q.parameters = r.parameters;
      return probe.Call<srv::SetParametersAtomically>(r.service, q) != nullptr;
    }
  }
  return false;
}

// The node's declared names (for the fuzzer), then `count` random requests.
int SendFuzzed(Probe& probe, int count, uint32_t seed) {
  srv::ListParameters::Request list;
  list.depth = srv::ListParameters::Request::DEPTH_RECURSIVE;
  const auto names = probe.Call<srv::ListParameters>(Service::kList, list);
  if (!names) {
    std::printf("fuzz seed %u: the node did not list its parameters\n", seed);
    return 1;
  }
  fixture_parameter_requests::RequestFuzzer fuzzer(seed, names->result.names);
  int answered = 0;
  // A request left without its answer means a node gone or stuck: stop there.
  for (int i = 0; i < count && rclcpp::ok(); ++i) {
    const auto request = fuzzer.Next();
    if (!SendRandom(probe, request)) {
      std::printf("fuzz seed %u: request %d (%s) not answered in its shape\n", seed, i,
                  fixture_parameter_requests::ServiceName(request.service));
      break;
    }
    ++answered;
  }
  std::printf("fuzz seed %u: %d of %d random requests answered\n", seed, answered, count);
  return answered == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--ros-args") args.resize(i);
  }
  if (args.size() < 2) {
    std::fprintf(stderr,
                 "usage: parameter_probe <node> <declared parameter> [--fuzz N --seed S] "
                 "[--timeout SEC]\n");
    return 2;
  }
  int fuzz = 0;
  uint32_t seed = 1;
  double timeout = 10.0;
  for (size_t i = 2; i + 1 < args.size(); i += 2) {
    const long long v = std::atoll(args[i + 1].c_str());
    if (args[i] == "--fuzz" && v > 0 && v <= 1000000) {
      fuzz = static_cast<int>(v);
    } else if (args[i] == "--seed" && v >= 0 && v <= 4294967295LL) {
      seed = static_cast<uint32_t>(v);
    } else if (args[i] == "--timeout" && v > 0 && v <= 3600) {
      timeout = static_cast<double>(v);
    } else {
      std::fprintf(stderr, "bad option %s %s\n", args[i].c_str(), args[i + 1].c_str());
      return 2;
    }
  }
  if (args.size() % 2 != 0) {
    std::fprintf(stderr, "option %s needs a value\n", args.back().c_str());
    return 2;
  }
  rclcpp::init(argc, argv);
  int rc = 0;
  {
    Probe probe(args[0], timeout);
    rc = fuzz > 0 ? SendFuzzed(probe, fuzz, seed) : SendMalformed(probe, args[1]);
  }
  rclcpp::shutdown();
  return rc;
}
