// perception_main: runs the perception node "arm_perception_node".
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include <rclcpp/rclcpp.hpp>

#include "logger/logger.h"
#include "perception_app.h"
#include "ros_centre/parameter_services.h"
#include "ros_centre/sigint_exit.h"
#include "utils/credential_mask.h"

namespace {

// Every argument followed by one blank, each judged as one whole value: its
// secrets are registered, those of the text as typed and those of the value
// the client library reads from it as YAML (quotes and tags gone), so that no
// later line (the client library's refusal of a bad argument included) shows
// them, and it is shown masked. In "node:name:=value" the name stays in the
// line and the value is masked, whole when the name says secret.
std::string CommandText(int argc, char** argv) {
  namespace utils = nuvexia::perception::utils;
  std::string command;
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    const std::size_t assign = argument.find(":=");
    std::string name;
    std::string value = argument;
    if (assign != std::string::npos) {
      const std::string target = argument.substr(0, assign);
      const std::size_t node_end = target.rfind(':');
      name = node_end == std::string::npos ? target : target.substr(node_end + 1);
      value = argument.substr(assign + 2);
      command += argument.substr(0, assign + 2);
    }
    utils::RegisterArgumentSecrets(name, value);
    command += utils::MaskNamedValue(name, value) + " ";
  }
  return command;
}

struct StartedNode {
  std::shared_ptr<rclcpp::Node> node;
  std::unique_ptr<nuvexia::ParameterServices> parameter_services;
};

// Client library start and node creation refuse bad ROS arguments, parameter
// files and environment (ROS_DOMAIN_ID) by exception: one ERROR line with the
// reason, then the exit of any failed start-up step. The node serves its
// parameter services itself, so that no parameter request can end it.
StartedNode StartNode(int argc, char** argv) {
  try {
    rclcpp::init(argc, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::All);
    // A SIGINT that came before the client library's handler was in place
    // reached ours alone: shut down as that handler would have.
    if (nuvexia::SigintReceived()) rclcpp::shutdown();
    StartedNode started;
    started.node =
        std::make_shared<rclcpp::Node>("arm_perception_node", nuvexia::WithOwnParameterServices());
    started.parameter_services = std::make_unique<nuvexia::ParameterServices>(started.node);
    return started;
  } catch (const std::exception& e) {
    // The reason may quote a refused argument, parameter values included.
    if (!nuvexia::SigintReceived()) {
      LOG_ERROR("rclcpp start Failed: %s",
                nuvexia::perception::utils::MaskCredentials(e.what()).c_str());
    }
  }
  nuvexia::ExitFailedStartup();
}

// Spins the node in the executor until the client library shuts down, then
// shuts it down; the executor is released on return.
void SpinUntilShutdown(const std::shared_ptr<rclcpp::Node>& node) {
  std::shared_ptr<rclcpp::executors::MultiThreadedExecutor> executor;
  try {
    executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
        rclcpp::ExecutorOptions(), 3, true, std::chrono::nanoseconds(-1));
    executor->add_node(node->get_node_base_interface(), true);
  } catch (const std::exception& e) {
    // Only a context already shut down (by a signal) gets here.
    if (!nuvexia::SigintReceived()) {
      LOG_ERROR("executor start Failed: %s", e.what());
      nuvexia::ExitFailedStartup();
    }
    rclcpp::shutdown();
    return;
  }
  executor->spin();
  rclcpp::shutdown();
}

}  // namespace

int main(int argc, char** argv) {
  // Every line of the process, the libraries' and the client library's too,
  // is masked once more as a whole: values logged by any line reach the log
  // without their credentials.
  quorvane::Logger::Instance("quorvane_arm_perception").text_filter =
      &nuvexia::perception::utils::MaskCredentials;
  LOG_INFO_FMT("command: {}", CommandText(argc, argv));

  nuvexia::InstallSigintExit();
  pthread_setname_np(pthread_self(), "arm_pcep");

  StartedNode started = StartNode(argc, argv);
  std::shared_ptr<rclcpp::Node>& node = started.node;
  {
    nuvexia::perception::PerceptionApp app(node);
    bool started_up = true;
    try {
      app.Init();
    } catch (const nuvexia::StartupInterrupted&) {
      // SIGINT during start-up: the same orderly stop as after spinning.
      started_up = false;
      rclcpp::shutdown();
    }
    if (started_up) SpinUntilShutdown(node);
  }
  // The last node reference goes here: the node leaves the graph and its
  // peers are told so before the process ends.
  started.parameter_services.reset();
  node.reset();
  return nuvexia::StopStatus();
}
