// perception_main: runs the perception node "arm_perception_node".
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include <rclcpp/rclcpp.hpp>

#include "logger/logger.h"
#include "perception_app.h"
#include "sigint_exit.h"

int main(int argc, char** argv) {
  quorvane::Logger::Instance("quorvane_arm_perception");
  std::string command;
  for (int i = 0; i < argc; ++i) {
    command += argv[i];
    command += " ";
  }
  LOG_INFO_FMT("command: {}", command);

  nuvexia::InstallSigintExit();
  pthread_setname_np(pthread_self(), "arm_pcep");

  rclcpp::init(argc, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::All);
  auto node = std::make_shared<rclcpp::Node>("arm_perception_node");
  {
    nuvexia::perception::PerceptionApp app(node);
    app.Init();
    {
      auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
          rclcpp::ExecutorOptions(), 3, true, std::chrono::nanoseconds(-1));
      executor->add_node(node->get_node_base_interface(), true);
      executor->spin();
      // On SIGINT the exit thread ends the process with the signal number;
      // an orderly stop must not race it to status 0.
      while (nuvexia::SigintReceived()) ::pause();
      rclcpp::shutdown();
      executor.reset();
    }
  }
  node.reset();
  return 0;
}
