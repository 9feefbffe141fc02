// The other process of the two-process tests. Modes:
//   serve <service>         answers ArmPerceptionCommon requests: "param:<name>"
//                           gives a declared parameter's value, anything else
//                           is echoed with this process's pid;
//   publish_image <topic>   publishes a 1280x720 bgr8 test pattern at 20 Hz;
//   graph <name>            publishes on <name>, subscribes to <name>_in and
//                           serves <name>_srv, for the graph tests.
// Runs until SIGINT/SIGTERM, which the client library turns into a shutdown.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "quorvane_arm_perception_srvs/srv/arm_perception_common.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/image.hpp"
#include "std_msgs/msg/string.hpp"
#include "test_pattern.hpp"

using Common = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
  // A test that dies must not leave its peer holding ctest's output pipe.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) return 3;
  rclcpp::init(argc, argv);
  const auto args = rclcpp::remove_ros_arguments(argc, argv);
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: %s serve|publish_image NAME [--ros-args ...]\n", argv[0]);
    return 2;
  }
  const std::string mode = args[1];
  const std::string name = args[2];
  auto node = std::make_shared<rclcpp::Node>("peer");
  rclcpp::Service<Common>::SharedPtr service;
  rclcpp::TimerBase::SharedPtr timer;
  rclcpp::Publisher<sensor_msgs::msg::Image>::SharedPtr image_pub;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr string_pub;
  rclcpp::Subscription<std_msgs::msg::String>::SharedPtr string_sub;

  if (mode == "serve") {
    for (const char* p : {"wild_only", "both", "cli_vs_node", "cli_only", "untouched"}) {
      node->declare_parameter(p, "default");
    }
    service = node->create_service<Common>(
        name, [node](const Common::Request::SharedPtr req, Common::Response::SharedPtr res) {
          if (req->request.rfind("param:", 0) == 0) {
            res->response = node->get_parameter(req->request.substr(6)).value_to_string();
          } else {
            res->response = "pid " + std::to_string(getpid()) + ": " + req->request;
          }
        });
  } else if (mode == "publish_image") {
    image_pub = node->create_publisher<sensor_msgs::msg::Image>(name, rclcpp::QoS(2).reliable());
    auto seq = std::make_shared<int32_t>(0);
    timer = node->create_wall_timer(50ms, [image_pub, seq] {
      image_pub->publish(rclcpp_test::pattern_image(1280, 720, ++*seq));
    });
  } else if (mode == "graph") {
    string_pub = node->create_publisher<std_msgs::msg::String>(name, 10);
    string_sub = node->create_subscription<std_msgs::msg::String>(
        name + "_in", 10, [](std_msgs::msg::String::ConstSharedPtr) {});
    service = node->create_service<Common>(
        name + "_srv", [](const Common::Request::SharedPtr, Common::Response::SharedPtr) {});
  } else {
    std::fprintf(stderr, "unknown mode '%s'\n", mode.c_str());
    return 2;
  }
  std::fprintf(stderr, "peer ready\n");
  rclcpp::executors::MultiThreadedExecutor exec(rclcpp::ExecutorOptions(), 3);
  exec.add_node(node);
  exec.spin();
  rclcpp::shutdown();
  return 0;
}
