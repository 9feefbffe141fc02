#include <gtest/gtest.h>

#include "fixture_ros_domain/ros_domain.h"
#include "fixture_wait/wait.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "cv_bridge/cv_bridge.h"
#include "quorvane_arm_perception_srvs/srv/arm_perception_common.hpp"
#include "quorvane_protocol/srv/arm_pos_error_correct.hpp"
#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/string.hpp"

namespace {

using namespace std::chrono_literals;

// The client's own ceiling for finding a peer and hearing from it, seconds.
std::string Patient() { return fixture_wait::ScaledSecondsText(60s); }

struct RunResult {
  int exit_code = -1;
  std::string output;
};

// Runs the client with its output captured; the child inherits our domain.
RunResult runCli(const std::string& args) {
  RunResult result;
  const std::string command = std::string(ROS_CLI_PATH) + " " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) result.output.append(buf.data(), n);
  const int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class RosCliProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string domain = fixture_ros_domain::DomainText();
    ::setenv("ROS_DOMAIN_ID", domain.c_str(), 1);
    rclcpp::init(0, nullptr);
  }
  static void TearDownTestSuite() { rclcpp::shutdown(); }

  void SetUp() override {
    node = std::make_shared<rclcpp::Node>("ros_cli_test_server");
    executor.add_node(node);
    spinner = std::thread([this] { executor.spin(); });
  }
  void TearDown() override {
    executor.cancel();
    spinner.join();
  }

  rclcpp::Node::SharedPtr node;
  rclcpp::executors::SingleThreadedExecutor executor;
  std::thread spinner;
};

TEST_F(RosCliProcess, CallsBothServiceTypes) {
  using Common = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;
  using ArmPos = quorvane_protocol::srv::ArmPosErrorCorrect;
  auto common = node->create_service<Common>(
      "/cli_test/common",
      [](const std::shared_ptr<Common::Request> req, std::shared_ptr<Common::Response> res) {
        res->response = "success: true\nechoed: " + req->request;
      });
  auto pos = node->create_service<ArmPos>(
      "/cli_test/pos",
      [](const std::shared_ptr<ArmPos::Request> req, std::shared_ptr<ArmPos::Response> res) {
        res->x = {static_cast<float>(req->path_id)};
        res->y = {static_cast<float>(req->endpose_index)};
        res->z = {0.0f};
      });

  auto r = runCli(
      "call /cli_test/common ArmPerceptionCommon \"{request: 'task_name: open_lid'}\" --timeout " +
      Patient());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("response: \"success: true\\nechoed: task_name: open_lid\""),
            std::string::npos)
      << r.output;

  r = runCli(
      "call /cli_test/pos quorvane_protocol/srv/ArmPosErrorCorrect "
      "\"{toilet_id: t1, task_type: {task_name: close_seat}, path_id: 7, endpose_index: -1}\" "
      "--timeout " +
      Patient());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("x:\n- 7\ny:\n- -1\nz:\n- 0\n"), std::string::npos) << r.output;
}

TEST_F(RosCliProcess, ReportsBadRequestsAndMissingServices) {
  auto r = runCli("call /cli_test/none ArmPosErrorCorrect \"{path_id: seven}\"");
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_NE(r.output.find("field 'path_id'"), std::string::npos) << r.output;

  r = runCli("call /cli_test/none ArmPerceptionCommon \"{request: x}\" --timeout 0.5");
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("not available"), std::string::npos) << r.output;

  r = runCli("echo /x no_pkg/msg/Nothing");
  EXPECT_EQ(r.exit_code, 2) << r.output;
}

TEST_F(RosCliProcess, PublishesAnImageFileIntact) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("ros_cli_img_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  cv::Mat image(720, 1280, CV_8UC3);
  cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
  const std::string file = (dir / "frame.png").string();
  ASSERT_TRUE(cv::imwrite(file, image));

  std::promise<sensor_msgs::msg::Image::ConstSharedPtr> got;
  std::atomic<bool> once{false};
  auto sub = node->create_subscription<sensor_msgs::msg::Image>(
      "/cli_test/image", rclcpp::QoS(10), [&](sensor_msgs::msg::Image::ConstSharedPtr msg) {
        if (!once.exchange(true)) got.set_value(msg);
      });
  auto cli = std::async(std::launch::async, [&] {
    return runCli("pub-image /cli_test/image " + file +
                  " --frame-id arm_camera --wait-subscribers " + Patient());
  });
  auto future = got.get_future();
  ASSERT_EQ(future.wait_for(fixture_wait::Scaled(30s)), std::future_status::ready);
  const auto msg = future.get();
  const auto r = cli.get();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(msg->header.frame_id, "arm_camera");
  EXPECT_EQ(msg->encoding, "bgr8");
  const cv::Mat received = cv_bridge::toCvShare(msg)->image;
  ASSERT_EQ(received.size(), image.size());
  EXPECT_EQ(cv::norm(received, image, cv::NORM_INF), 0.0);
  std::filesystem::remove_all(dir);
}

TEST_F(RosCliProcess, EchoesMessagesUntilTheCount) {
  auto pub = node->create_publisher<std_msgs::msg::String>("/cli_test/chatter", rclcpp::QoS(10));
  std::atomic<bool> stop{false};
  std::thread talker([&] {
    std_msgs::msg::String msg;
    msg.data = "hello \"robot\"";
    while (!stop) {
      pub->publish(msg);
      std::this_thread::sleep_for(50ms);
    }
  });
  const auto r =
      runCli("echo /cli_test/chatter std_msgs/msg/String --count 2 --timeout " + Patient());
  stop = true;
  talker.join();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("data: \"hello \\\"robot\\\"\"\n---\ndata:"), std::string::npos)
      << r.output;
}

}  // namespace
