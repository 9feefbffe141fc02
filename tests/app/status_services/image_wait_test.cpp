// The image wait of the detector services over the middleware: it takes the
// next image published after the call, never an older one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fixture_ros_domain/ros_domain.h"
#include "fixture_wait/wait.h"
#include "status_image_wait.h"

namespace {

using namespace std::chrono_literals;

class RosEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    fixture_ros_domain::UseOwnDomain();
    rclcpp::init(0, nullptr);
  }
  void TearDown() override { rclcpp::shutdown(); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new RosEnv);

TEST(WaitForMessageImage, TakesTheNextImageAndTimesOut) {
  auto driver = std::make_shared<rclcpp::Node>("image_driver");
  auto publisher = driver->create_publisher<sensor_msgs::msg::Image>("/cam/image_raw", 10);
  std::atomic<bool> stop{false};
  std::atomic<int> published{0};
  std::thread thread([&] {
    while (!stop) {
      sensor_msgs::msg::Image image;
      image.header.frame_id = std::to_string(++published);
      publisher->publish(image);
      std::this_thread::sleep_for(50ms);
    }
  });
  auto waiter = std::make_shared<rclcpp::Node>("image_waiter");
  sensor_msgs::msg::Image first;
  sensor_msgs::msg::Image second;
  const int ceiling = static_cast<int>(fixture_wait::ScaledSeconds(30s));
  const bool got_first =
      nuvexia::perception::wait_for_message_image(first, waiter, "/cam/image_raw", ceiling);
  const int published_before_second = published;
  const bool got_second =
      nuvexia::perception::wait_for_message_image(second, waiter, "/cam/image_raw", ceiling);
  stop = true;
  thread.join();
  ASSERT_TRUE(got_first);
  ASSERT_TRUE(got_second);
  EXPECT_GT(std::stoi(second.header.frame_id), std::stoi(first.header.frame_id));
  EXPECT_GE(std::stoi(second.header.frame_id), published_before_second);

  const auto start = std::chrono::steady_clock::now();
  sensor_msgs::msg::Image none;
  EXPECT_FALSE(nuvexia::perception::wait_for_message_image(none, waiter, "/cam/silent", 1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
}

}  // namespace
