// The image wait of the detector services over the middleware: it takes the
// next well-formed image that arrives after the call, never an older one and
// never one whose layout lies about its data, from one subscription per topic
// that outlives the waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "fixture_ros_domain/ros_test_environment.h"
#include "fixture_wait/wait.h"
#include "image_feeds.h"
#include "status_image_wait.h"

namespace {

using namespace std::chrono_literals;

const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new fixture_ros_domain::RosTestEnvironment);

// A 2 x 2 mono8 image named `frame_id`.
sensor_msgs::msg::Image SmallImage(const std::string& frame_id) {
  sensor_msgs::msg::Image image;
  image.header.frame_id = frame_id;
  image.width = image.height = 2;
  image.encoding = "mono8";
  image.step = 2;
  image.data.assign(4, 9);
  return image;
}

TEST(WaitForMessageImage, TakesTheNextImageAndTimesOut) {
  auto driver = std::make_shared<rclcpp::Node>("image_driver");
  auto publisher = driver->create_publisher<sensor_msgs::msg::Image>("/cam/image_raw", 10);
  std::atomic<bool> stop{false};
  std::atomic<int> published{0};
  std::thread thread([&] {
    while (!stop) {
      publisher->publish(SmallImage(std::to_string(++published)));
      std::this_thread::sleep_for(50ms);
    }
  });
  auto waiter = std::make_shared<rclcpp::Node>("image_waiter");
  nuvexia::perception::ImageFeeds feeds(waiter);
  sensor_msgs::msg::Image first;
  sensor_msgs::msg::Image second;
  const int ceiling = static_cast<int>(fixture_wait::ScaledSeconds(30s));
  const bool got_first =
      nuvexia::perception::wait_for_message_image(first, feeds, "/cam/image_raw", ceiling);
  const int published_before_second = published;
  const bool got_second =
      nuvexia::perception::wait_for_message_image(second, feeds, "/cam/image_raw", ceiling);
  stop = true;
  thread.join();
  ASSERT_TRUE(got_first);
  ASSERT_TRUE(got_second);
  EXPECT_GT(std::stoi(second.header.frame_id), std::stoi(first.header.frame_id));
  EXPECT_GE(std::stoi(second.header.frame_id), published_before_second);

  const auto start = std::chrono::steady_clock::now();
  sensor_msgs::msg::Image none;
  EXPECT_FALSE(nuvexia::perception::wait_for_message_image(none, feeds, "/cam/silent", 1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
}

// A camera that sends malformed images between good ones: the wait skips the
// malformed ones and takes the next good one; with only malformed ones it
// ends at its time limit.
TEST(WaitForMessageImage, SkipsImagesWhoseLayoutLiesAboutTheirData) {
  auto driver = std::make_shared<rclcpp::Node>("lying_camera");
  auto publisher = driver->create_publisher<sensor_msgs::msg::Image>("/lying/image_raw", 10);
  std::atomic<bool> stop{false};
  std::mutex round;  // held while one round of images goes out
  bool good_too = true;
  std::thread thread([&] {
    while (!stop) {
      std::unique_lock<std::mutex> lock(round);
      sensor_msgs::msg::Image bad = SmallImage("bad");
      bad.step = 1u << 31;  // step x height wraps to 0 in 32 bits
      bad.data.clear();
      publisher->publish(bad);
      sensor_msgs::msg::Image short_data = SmallImage("bad");
      short_data.data.pop_back();
      publisher->publish(short_data);
      if (good_too) publisher->publish(SmallImage("good"));
      lock.unlock();
      std::this_thread::sleep_for(50ms);
    }
  });
  auto waiter = std::make_shared<rclcpp::Node>("lying_camera_waiter");
  nuvexia::perception::ImageFeeds feeds(waiter);
  const int ceiling = static_cast<int>(fixture_wait::ScaledSeconds(30s));
  sensor_msgs::msg::Image taken;
  const bool got =
      nuvexia::perception::wait_for_message_image(taken, feeds, "/lying/image_raw", ceiling);
  {
    std::lock_guard<std::mutex> lock(round);
    good_too = false;
  }
  sensor_msgs::msg::Image none = SmallImage("untouched");
  const bool got_bad =
      nuvexia::perception::wait_for_message_image(none, feeds, "/lying/image_raw", 1);
  stop = true;
  thread.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(taken.header.frame_id, "good");
  EXPECT_EQ(taken.data.size(), 4u);
  EXPECT_FALSE(got_bad);
  EXPECT_EQ(none.header.frame_id, "untouched");
}

// An image that reached the subscription before the wait began is not the
// next one, even though the subscription holds it: the wait runs out with
// only that image, and takes the first one sent during the wait.
TEST(WaitForMessageImage, NeverTakesAnImageThatArrivedBeforeTheWait) {
  auto driver = std::make_shared<rclcpp::Node>("early_camera");
  auto publisher = driver->create_publisher<sensor_msgs::msg::Image>("/early/image_raw", 10);
  auto waiter = std::make_shared<rclcpp::Node>("early_waiter");
  nuvexia::perception::ImageFeeds feeds(waiter);
  ASSERT_TRUE(feeds.Subscribe("/early/image_raw"));
  ASSERT_TRUE(
      fixture_wait::WaitUntil([&] { return publisher->get_subscription_count() == 1; }, 30s));
  publisher->publish(SmallImage("early"));
  ASSERT_TRUE(publisher->wait_for_all_acked(fixture_wait::Scaled(30s)));

  sensor_msgs::msg::Image none = SmallImage("untouched");
  EXPECT_FALSE(nuvexia::perception::wait_for_message_image(none, feeds, "/early/image_raw", 1));
  EXPECT_EQ(none.header.frame_id, "untouched");

  std::atomic<bool> stop{false};
  std::thread thread([&] {
    while (!stop) {
      publisher->publish(SmallImage("late"));
      std::this_thread::sleep_for(50ms);
    }
  });
  sensor_msgs::msg::Image taken;
  const int ceiling = static_cast<int>(fixture_wait::ScaledSeconds(30s));
  const bool got =
      nuvexia::perception::wait_for_message_image(taken, feeds, "/early/image_raw", ceiling);
  stop = true;
  thread.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(taken.header.frame_id, "late");
}

// Waits neither make nor end subscriptions: each topic has exactly one from
// its first wait (or Subscribe) on, so a camera never sees its reader leave
// between requests.
TEST(WaitForMessageImage, EachTopicKeepsOneSubscriptionAcrossWaits) {
  auto driver = std::make_shared<rclcpp::Node>("steady_camera");
  auto color = driver->create_publisher<sensor_msgs::msg::Image>("/steady/color", 10);
  auto depth = driver->create_publisher<sensor_msgs::msg::Image>("/steady/depth", 10);
  std::atomic<bool> stop{false};
  std::thread thread([&] {
    while (!stop) {
      color->publish(SmallImage("color"));
      depth->publish(SmallImage("depth"));
      std::this_thread::sleep_for(50ms);
    }
  });
  auto waiter = std::make_shared<rclcpp::Node>("steady_waiter");
  nuvexia::perception::ImageFeeds feeds(waiter);
  EXPECT_TRUE(feeds.Subscribe("/steady/depth"));
  EXPECT_EQ(waiter->count_subscribers("/steady/depth"), 1u);
  EXPECT_EQ(waiter->count_subscribers("/steady/color"), 0u);
  const int ceiling = static_cast<int>(fixture_wait::ScaledSeconds(30s));
  int taken = 0;
  for (int request = 0; request < 3; ++request) {
    for (const char* topic : {"/steady/color", "/steady/depth"}) {
      sensor_msgs::msg::Image image;
      taken += nuvexia::perception::wait_for_message_image(image, feeds, topic, ceiling);
      EXPECT_EQ(waiter->count_subscribers("/steady/color"), 1u) << "request " << request;
      EXPECT_EQ(waiter->count_subscribers("/steady/depth"), 1u) << "request " << request;
    }
  }
  stop = true;
  thread.join();
  EXPECT_EQ(taken, 6);
  // A name the middleware refuses is refused again by the wait.
  EXPECT_FALSE(feeds.Subscribe("/steady/bad name"));
  sensor_msgs::msg::Image none;
  EXPECT_ANY_THROW(nuvexia::perception::wait_for_message_image(none, feeds, "/steady/bad name", 1));
}

}  // namespace
