// perception_main started as a user starts it, observed over the middleware.
#include <gtest/gtest.h>

#include "fixture_ros_domain/ros_domain.h"

#include <atomic>
#include <mutex>
#include <quorvane_nuvexia_sys_msgs/msg/monitor.hpp>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <thread>

#include "node_process.h"

namespace node_test {
namespace {

using namespace std::chrono_literals;
using Monitor = quorvane_nuvexia_sys_msgs::msg::Monitor;

std::string g_domain;

class RosEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    g_domain = fixture_ros_domain::DomainText();
    ::setenv("ROS_DOMAIN_ID", g_domain.c_str(), 1);
    rclcpp::init(0, nullptr);
  }
  void TearDown() override { rclcpp::shutdown(); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new RosEnv);

// Collects the heartbeats of the node on "/heart_beat".
class HeartbeatListener {
 public:
  HeartbeatListener() : node_(std::make_shared<rclcpp::Node>("heartbeat_listener")) {
    sub_ = node_->create_subscription<Monitor>("/heart_beat", rclcpp::QoS(10),
                                               [this](const Monitor::SharedPtr m) {
                                                 std::lock_guard<std::mutex> lock(mutex_);
                                                 beats_.push_back(*m);
                                               });
    executor_.add_node(node_);
    thread_ = std::thread([this] {
      while (!stop_) executor_.spin_once(50ms);
    });
  }
  ~HeartbeatListener() {
    stop_ = true;
    thread_.join();
  }
  std::vector<Monitor> Beats() {
    std::lock_guard<std::mutex> lock(mutex_);
    return beats_;
  }
  bool WaitFor(size_t n, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Beats().size() >= n) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  std::shared_ptr<rclcpp::Node> node_;
  rclcpp::Subscription<Monitor>::SharedPtr sub_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::mutex mutex_;
  std::vector<Monitor> beats_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double Seconds(const builtin_interfaces::msg::Time& t) { return t.sec + t.nanosec * 1e-9; }

TEST(PerceptionMain, HeartbeatAboutOncePerSecondCarryingTheNodeName) {
  Prefix prefix;
  HeartbeatListener listener;
  NodeProcess node(prefix, {}, g_domain);
  ASSERT_TRUE(listener.WaitFor(4, 20s)) << node.Output();
  const auto beats = listener.Beats();
  for (size_t i = 0; i < beats.size(); ++i) {
    EXPECT_EQ(beats[i].node_name, "arm_perception_node");
    EXPECT_EQ(beats[i].frame_id, "");
    EXPECT_EQ(beats[i].status, 0);
    EXPECT_EQ(beats[i].message, "");
    if (i > 0) EXPECT_GT(Seconds(beats[i].stamp), Seconds(beats[i - 1].stamp));
  }
  // A late tick may be followed by an early one; the mean period is what counts.
  const double mean_gap =
      (Seconds(beats.back().stamp) - Seconds(beats.front().stamp)) / (beats.size() - 1);
  EXPECT_GT(mean_gap, 0.75);
  EXPECT_LT(mean_gap, 1.5);
  const std::string out = node.Output();
  EXPECT_NE(out.find("command: " PERCEPTION_MAIN " --ros-args --params-file "), std::string::npos);
  for (const char* line :
       {"ReadParam successfully", "InitBuffer successfully", "InitOhters successfully",
        "InitHeartBeatTimer successfully", "StartThread successfully",
        "The size of threads map is 0",
        "tf auto reset config: enable=0, backward_jump_sec=0.500, cache_time=10.000"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
}

// SIGINT ends the process through its own handler with the signal number;
// SIGTERM shuts the client library down for an orderly stop with status 0.
TEST(PerceptionMain, SignalsEndTheNodeWithTheirStatus) {
  struct Case {
    int signo;
    int status;
  };
  const Case cases[] = {{SIGINT, 2}, {SIGTERM, 0}};
  Prefix prefix;
  for (const auto& c : cases) {
    HeartbeatListener listener;
    NodeProcess node(prefix, {}, g_domain);
    ASSERT_TRUE(listener.WaitFor(1, 15s)) << node.Output();
    node.Signal(c.signo);
    const int status = node.WaitExit(10s);
    ASSERT_NE(status, -1) << "still running after signal " << c.signo;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.signo;
    const std::string out = node.Output();
    for (const char* crash : {"Segmentation fault", "terminate called", "Aborted", "core dumped"}) {
      EXPECT_EQ(out.find(crash), std::string::npos) << out;
    }
  }
}

// Each case breaks one start-up step through the parameters alone. Overrides
// name the node: entries for the node in the parameter file outrank "/**".
TEST(PerceptionMain, FailedStartupStepLogsAndExits255WithoutHeartbeat) {
  struct Case {
    const char* step;
    std::vector<std::string> args;
    const char* before;  // a line the steps before it leave
  };
  const std::vector<Case> cases = {
      {"ReadParam",
       {"-p", "arm_perception_node:camera_topics:=[/cam/image_raw]"},
       "tf auto reset config"},
      {"ReadParam",
       {"-p", "arm_perception_node:use_toilet_seg:=true", "-p",
        "arm_perception_node:ai_engine_bowlmask_config_path:=none.yaml"},
       "tf auto reset config"},
      {"InitOthers",
       {"-p", "arm_perception_node:is_read_camera_info_from_topic:=true"},
       "InitBuffer successfully"},
  };
  Prefix prefix;
  for (const auto& c : cases) {
    HeartbeatListener listener;
    NodeProcess node(prefix, c.args, g_domain);
    const int status = node.WaitExit(30s);
    const std::string out = node.Output();
    ASSERT_NE(status, -1) << c.step << " still running:\n" << out;
    ASSERT_TRUE(WIFEXITED(status)) << c.step;
    EXPECT_EQ(WEXITSTATUS(status), 255) << c.step;
    // The log reached the file although the process left without clean-up.
    EXPECT_NE(out.find(std::string(c.step) + " Failed."), std::string::npos) << out;
    EXPECT_NE(out.find(c.before), std::string::npos) << out;
    EXPECT_EQ(out.find("InitHeartBeatTimer successfully"), std::string::npos) << out;
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(listener.Beats().empty()) << c.step;
  }
}

TEST(PerceptionMain, StartsOnceCameraInformationArrives) {
  Prefix prefix;
  auto driver = std::make_shared<rclcpp::Node>("camera_driver");
  auto pub = driver->create_publisher<sensor_msgs::msg::CameraInfo>("/cam/color/camera_info",
                                                                    rclcpp::QoS(10));
  auto depth_pub = driver->create_publisher<sensor_msgs::msg::CameraInfo>("/cam/depth/camera_info",
                                                                          rclcpp::QoS(10));
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    while (!stop) {
      sensor_msgs::msg::CameraInfo info;
      info.header.frame_id = "cam_color_optical_frame";
      info.width = 640;
      info.height = 480;
      pub->publish(info);
      info.header.frame_id = "cam_depth_optical_frame";
      depth_pub->publish(info);
      std::this_thread::sleep_for(100ms);
    }
  });
  HeartbeatListener listener;
  NodeProcess node(prefix,
                   {"-p", "arm_perception_node:is_read_camera_info_from_topic:=true", "-p",
                    "arm_perception_node:camera_topics:=[/cam/color/image_raw]"},
                   g_domain);
  EXPECT_TRUE(listener.WaitFor(1, 20s)) << node.Output();
  stop = true;
  publisher.join();
}

}  // namespace
}  // namespace node_test
