// Command-line client for the perception node's ROS interfaces.
//
//   ros_cli call <service> <type> '<yaml request>' [--timeout SEC]
//   ros_cli echo <topic> <type> [--count N] [--timeout SEC] [--max-items N]
//                [--best-effort] [--transient-local]
//   ros_cli pub-image <topic> <image file> [--frame-id ID] [--encoding ENC]
//                [--count N] [--rate HZ] [--wait-subscribers SEC]
//   ros_cli pub-cloud <topic> <pcd file> [--frame-id ID]
//                [--count N] [--rate HZ] [--wait-subscribers SEC]
//   ros_cli param get <node> <name> | set <node> <name> <value> | list <node>
//                [--timeout SEC]
//
// Arguments after --ros-args are ROS arguments (ROS_DOMAIN_ID picks the domain).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "param_commands.hpp"
#include "yaml_elide.hpp"
#include "request_yaml.hpp"
#include "sensor_files.hpp"

#include "geometry_msgs/msg/pose_stamped.hpp"
#include "lifecycle_msgs/msg/state.hpp"
#include "quorvane_nuvexia_sys_msgs/msg/monitor.hpp"
#include "quorvane_protocol/msg/exception_handle.hpp"
#include "sensor_msgs/msg/camera_info.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "std_msgs/msg/string.hpp"
#include "tf2_msgs/msg/tf_message.hpp"
#include "visualization_msgs/msg/marker_array.hpp"

namespace {

using namespace std::chrono_literals;

constexpr const char* kUsage =
    "usage:\n"
    "  ros_cli call <service> <ArmPerceptionCommon|ArmPosErrorCorrect> '<yaml request>' [--timeout "
    "SEC]\n"
    "  ros_cli echo <topic> <type> [--count N] [--timeout SEC] [--max-items N] [--best-effort] "
    "[--transient-local]\n"
    "  ros_cli pub-image <topic> <image file> [--frame-id ID] [--encoding ENC] [--count N] [--rate "
    "HZ] "
    "[--wait-subscribers SEC]\n"
    "  ros_cli pub-cloud <topic> <pcd file> [--frame-id ID] [--count N] [--rate HZ] "
    "[--wait-subscribers SEC]\n"
    "  ros_cli param get <node> <name> | param set <node> <name> <yaml value> | param list "
    "<node> [--timeout SEC]\n"
    "echo types: std_msgs/msg/String sensor_msgs/msg/Image sensor_msgs/msg/CameraInfo\n"
    "  sensor_msgs/msg/PointCloud2 sensor_msgs/msg/JointState geometry_msgs/msg/PoseStamped\n"
    "  tf2_msgs/msg/TFMessage visualization_msgs/msg/MarkerArray lifecycle_msgs/msg/State\n"
    "  quorvane_nuvexia_sys_msgs/msg/Monitor quorvane_protocol/msg/ExceptionHandle\n";

struct Options {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  std::map<std::string, bool> flags;

  double number(const std::string& key, double fallback) const {
    auto it = values.find(key);
    return it == values.end() ? fallback : std::stod(it->second);
  }
  std::string text(const std::string& key, const std::string& fallback = "") const {
    auto it = values.find(key);
    return it == values.end() ? fallback : it->second;
  }
  bool flag(const std::string& key) const { return flags.count(key) != 0; }
};

Options parse(const std::vector<std::string>& args) {
  static const std::vector<std::string> flag_names = {"--best-effort", "--transient-local"};
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) == 0) {
      if (std::find(flag_names.begin(), flag_names.end(), a) != flag_names.end()) {
        o.flags[a] = true;
      } else if (i + 1 < args.size()) {
        o.values[a] = args[++i];
      } else {
        throw std::invalid_argument("option " + a + " needs a value");
      }
    } else {
      o.positional.push_back(a);
    }
  }
  return o;
}

std::chrono::nanoseconds seconds(double s) {
  return std::chrono::nanoseconds(static_cast<int64_t>(s * 1e9));
}

template <class ServiceT>
int callService(const rclcpp::Node::SharedPtr& node, const std::string& service,
                const std::string& yaml, double timeout) {
  auto request = std::make_shared<typename ServiceT::Request>();
  std::string error;
  if (!ros_cli::requestFromYaml(yaml, *request, &error)) {
    std::cerr << "bad request: " << error << "\n";
    return 2;
  }
  auto client = node->create_client<ServiceT>(service);
  if (!client->wait_for_service(seconds(timeout))) {
    std::cerr << "service " << service << " not available after " << timeout << " s\n";
    return 1;
  }
  std::cout << "requester: making request:\n" << to_yaml(*request) << "\n";
  auto future = client->async_send_request(request);
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  if (executor.spin_until_future_complete(future, seconds(timeout)) !=
      rclcpp::FutureReturnCode::SUCCESS) {
    std::cerr << "no response from " << service << " within " << timeout << " s\n";
    return 1;
  }
  std::cout << "response:\n" << to_yaml(*future.get());
  return 0;
}

template <class MessageT>
int echoTopic(const rclcpp::Node::SharedPtr& node, const std::string& topic, const Options& o) {
  const long count = static_cast<long>(o.number("--count", 0));
  const size_t max_items = static_cast<size_t>(o.number("--max-items", 32));
  const double timeout = o.number("--timeout", 0);
  rclcpp::QoS qos(10);
  if (o.flag("--best-effort")) qos.best_effort();
  if (o.flag("--transient-local")) qos.transient_local();
  long received = 0;
  auto sub =
      node->create_subscription<MessageT>(topic, qos, [&](std::shared_ptr<const MessageT> msg) {
        std::ostringstream text;
        to_block_style_yaml(*msg, text, 0);
        std::cout << ros_cli::elideLongSequences(text.str(), max_items) << "---" << std::endl;
        if (count > 0 && ++received >= count) rclcpp::shutdown();
      });
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  const auto deadline = std::chrono::steady_clock::now() + seconds(timeout);
  while (rclcpp::ok() && (timeout <= 0 || std::chrono::steady_clock::now() < deadline)) {
    executor.spin_once(100ms);
  }
  if (count > 0 && received < count) {
    std::cerr << "received " << received << " of " << count << " messages on " << topic << "\n";
    return 1;
  }
  return 0;
}

template <class MessageT>
int publishRepeatedly(const rclcpp::Node::SharedPtr& node, const std::string& topic,
                      const MessageT& message, const Options& o) {
  const long count = static_cast<long>(o.number("--count", 1));
  const double rate = o.number("--rate", 1.0);
  const double wait = o.number("--wait-subscribers", 2.0);
  auto pub = node->create_publisher<MessageT>(topic, rclcpp::QoS(10));
  // A one-shot publish before any subscriber is matched would be lost.
  const auto deadline = std::chrono::steady_clock::now() + seconds(wait);
  while (rclcpp::ok() && pub->get_subscription_count() == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  for (long i = 0; rclcpp::ok() && (count <= 0 || i < count); ++i) {
    MessageT stamped = message;
    stamped.header.stamp = node->now();
    pub->publish(stamped);
    std::cout << "published " << (i + 1) << " on " << topic << std::endl;
    if (count <= 0 || i + 1 < count) rclcpp::sleep_for(seconds(rate > 0 ? 1.0 / rate : 1.0));
  }
  // A reliable message still being repaired would go with the writer: wait
  // (as long as for subscribers) until every subscriber has acknowledged it.
  if (!pub->wait_for_all_acked(seconds(wait))) {
    std::cerr << "not every subscriber acknowledged the messages on " << topic << "\n";
  }
  return 0;
}

using EchoFn =
    std::function<int(const rclcpp::Node::SharedPtr&, const std::string&, const Options&)>;

const std::map<std::string, EchoFn>& echoTypes() {
  static const std::map<std::string, EchoFn> types = {
      {"std_msgs/msg/String", echoTopic<std_msgs::msg::String>},
      {"sensor_msgs/msg/Image", echoTopic<sensor_msgs::msg::Image>},
      {"sensor_msgs/msg/CameraInfo", echoTopic<sensor_msgs::msg::CameraInfo>},
      {"sensor_msgs/msg/PointCloud2", echoTopic<sensor_msgs::msg::PointCloud2>},
      {"sensor_msgs/msg/JointState", echoTopic<sensor_msgs::msg::JointState>},
      {"geometry_msgs/msg/PoseStamped", echoTopic<geometry_msgs::msg::PoseStamped>},
      {"tf2_msgs/msg/TFMessage", echoTopic<tf2_msgs::msg::TFMessage>},
      {"visualization_msgs/msg/MarkerArray", echoTopic<visualization_msgs::msg::MarkerArray>},
      {"lifecycle_msgs/msg/State", echoTopic<lifecycle_msgs::msg::State>},
      {"quorvane_nuvexia_sys_msgs/msg/Monitor", echoTopic<quorvane_nuvexia_sys_msgs::msg::Monitor>},
      {"quorvane_protocol/msg/ExceptionHandle", echoTopic<quorvane_protocol::msg::ExceptionHandle>},
  };
  return types;
}

int run(const std::vector<std::string>& args) {
  const Options o = parse(args);
  const auto& p = o.positional;
  if (p.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string& command = p[0];
  auto node = std::make_shared<rclcpp::Node>("ros_cli_" + std::to_string(::getpid()));

  if (command == "call" && p.size() == 4) {
    const std::string& type = p[2];
    const double timeout = o.number("--timeout", 10.0);
    if (type == "ArmPerceptionCommon" ||
        type == "quorvane_arm_perception_srvs/srv/ArmPerceptionCommon") {
      return callService<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon>(node, p[1], p[3],
                                                                                 timeout);
    }
    if (type == "ArmPosErrorCorrect" || type == "quorvane_protocol/srv/ArmPosErrorCorrect") {
      return callService<quorvane_protocol::srv::ArmPosErrorCorrect>(node, p[1], p[3], timeout);
    }
    std::cerr << "unknown service type '" << type << "'\n";
    return 2;
  }
  if (command == "param") {
    const int rc = ros_cli::runParamCommand(node, std::vector<std::string>(p.begin() + 1, p.end()),
                                            o.number("--timeout", 10.0));
    if (rc == 2) std::cerr << kUsage;
    return rc;
  }
  if (command == "echo" && p.size() == 3) {
    auto it = echoTypes().find(p[2]);
    if (it == echoTypes().end()) {
      std::cerr << "unknown message type '" << p[2] << "'\n" << kUsage;
      return 2;
    }
    return it->second(node, p[1], o);
  }
  if (command == "pub-image" && p.size() == 3) {
    sensor_msgs::msg::Image image;
    std::string error;
    if (!ros_cli::imageFromFile(p[2], o.text("--frame-id", "camera"), o.text("--encoding"), image,
                                &error)) {
      std::cerr << error << "\n";
      return 1;
    }
    return publishRepeatedly(node, p[1], image, o);
  }
  if (command == "pub-cloud" && p.size() == 3) {
    sensor_msgs::msg::PointCloud2 cloud;
    std::string error;
    if (!ros_cli::cloudFromPcdFile(p[2], o.text("--frame-id", "lidar"), cloud, &error)) {
      std::cerr << error << "\n";
      return 1;
    }
    return publishRepeatedly(node, p[1], cloud, o);
  }
  std::cerr << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = rclcpp::init_and_remove_ros_arguments(argc, argv);
  int rc = 2;
  try {
    rc = run(std::vector<std::string>(args.begin() + 1, args.end()));
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    rc = 1;
  }
  rclcpp::shutdown();
  return rc;
}
