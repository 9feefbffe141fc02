#include <gtest/gtest.h>

#include "fixture_ros_domain/ros_domain.h"
#include "fixture_wait/wait.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <type_traits>

#include "rclcpp/rclcpp.hpp"
#include "tf2_ros/buffer.h"
#include "tf2_ros/static_transform_broadcaster.h"
#include "tf2_ros/transform_broadcaster.h"
#include "tf2_ros/transform_listener.h"

namespace {

using namespace std::chrono_literals;

geometry_msgs::msg::TransformStamped link(const std::string& parent, const std::string& child,
                                          double x, const rclcpp::Time& stamp) {
  geometry_msgs::msg::TransformStamped t;
  t.header.frame_id = parent;
  t.header.stamp = stamp;
  t.child_frame_id = child;
  t.transform.translation.x = x;
  return t;
}

class Tf2Ros : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Each test program talks in a domain of its own, on loopback.
    const std::string domain = fixture_ros_domain::DomainText();
    ::setenv("ROS_DOMAIN_ID", domain.c_str(), 1);
    rclcpp::init(0, nullptr);
  }
  static void TearDownTestSuite() { rclcpp::shutdown(); }

  std::shared_ptr<rclcpp::Clock> clock = std::make_shared<rclcpp::Clock>(RCL_SYSTEM_TIME);
};

TEST_F(Tf2Ros, LookupWaitsForALateTransform) {
  tf2_ros::Buffer buffer(clock);
  buffer.setUsingDedicatedThread(true);
  const rclcpp::Time stamp(5, 0);
  std::thread late([&] {
    std::this_thread::sleep_for(200ms);
    buffer.setTransform(link("world", "base", 1.0, stamp), "test");
  });
  const auto t = buffer.lookupTransform(
      "world", "base", stamp, rclcpp::Duration::from_seconds(fixture_wait::ScaledSeconds(30s)));
  late.join();
  EXPECT_EQ(t.transform.translation.x, 1.0);

  // A transform that never comes: the wait ends and the lookup's own error
  // comes out.
  EXPECT_THROW(
      buffer.lookupTransform("world", "nowhere", stamp, rclcpp::Duration::from_seconds(0.1)),
      tf2::LookupException);
  EXPECT_THROW(buffer.lookupTransform("world", "base", rclcpp::Time(6, 0),
                                      rclcpp::Duration::from_seconds(0.1)),
               tf2::ExtrapolationException);
  EXPECT_FALSE(
      buffer.canTransform("world", "nowhere", tf2::TimePointZero, tf2::durationFromSec(0.05)));
}

TEST_F(Tf2Ros, BroadcastersReachAListenerOverDds) {
  auto node = std::make_shared<rclcpp::Node>("tf_broadcaster_test");
  tf2_ros::StaticTransformBroadcaster static_broadcaster(node);
  tf2_ros::TransformBroadcaster broadcaster(node);

  // Static frames sent before the listener exists still reach it, all of them.
  static_broadcaster.sendTransform(link("base", "camera", 0.5, rclcpp::Time(0, 0)));
  static_broadcaster.sendTransform(link("base", "lidar", 0.25, rclcpp::Time(0, 0)));

  tf2_ros::Buffer buffer(clock);
  tf2_ros::TransformListener listener(buffer);  // own node and spin thread
  EXPECT_TRUE(buffer.isUsingDedicatedThread());

  // The dynamic link: keep sending until the listener has it.
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    for (int i = 0; i < 3000 && !stop; ++i) {
      broadcaster.sendTransform(link("world", "base", 2.0, rclcpp::Time(10, 0)));
      std::this_thread::sleep_for(20ms);
    }
  });
  geometry_msgs::msg::TransformStamped t;
  EXPECT_NO_THROW(
      t = buffer.lookupTransform("world", "camera", rclcpp::Time(10, 0),
                                 rclcpp::Duration::from_seconds(fixture_wait::ScaledSeconds(30s))));
  EXPECT_EQ(t.transform.translation.x, 2.5);
  EXPECT_TRUE(
      buffer.canTransform("camera", "lidar", tf2::TimePointZero, tf2::durationFromSec(10.0)));
  stop = true;
  sender.join();
}

TEST_F(Tf2Ros, ListenerWithoutThreadIsSpunByTheNodesExecutor) {
  auto node = std::make_shared<rclcpp::Node>("tf_listener_no_thread_test");
  tf2_ros::Buffer buffer(clock);
  tf2_ros::TransformListener listener(buffer, node, false);
  EXPECT_FALSE(buffer.isUsingDedicatedThread());
  tf2_ros::StaticTransformBroadcaster broadcaster(node);
  broadcaster.sendTransform(link("map", "odom", 3.0, rclcpp::Time(0, 0)));

  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  const auto deadline = std::chrono::steady_clock::now() + fixture_wait::Scaled(30s);
  while (!buffer.canTransform("map", "odom", tf2::TimePointZero) &&
         std::chrono::steady_clock::now() < deadline) {
    executor.spin_once(50ms);
  }
  EXPECT_EQ(buffer.lookupTransform("map", "odom", tf2::TimePointZero).transform.translation.x, 3.0);
}

// Simulated time going back (a replay looping) or the time source changing
// makes every stored dynamic link stale; static links stay.
TEST_F(Tf2Ros, BufferClearsWhenTheClockJumpsBackOrChangesSource) {
  auto sim_clock = std::make_shared<rclcpp::Clock>(RCL_ROS_TIME);
  tf2_ros::Buffer buffer(sim_clock);
  sim_clock->set_ros_time_override(rclcpp::Time(10, 0).nanoseconds());
  sim_clock->enable_ros_time_override();
  auto fill = [&] {
    ASSERT_TRUE(buffer.setTransform(link("world", "base", 1.0, rclcpp::Time(9, 0)), "test"));
    ASSERT_TRUE(buffer.setTransform(link("map", "odom", 2.0, rclcpp::Time(0, 0)), "test", true));
  };
  auto has_base = [&] { return buffer.canTransform("world", "base", rclcpp::Time(9, 0)); };
  fill();

  sim_clock->set_ros_time_override(rclcpp::Time(12, 0).nanoseconds());
  EXPECT_TRUE(has_base()) << "a forward jump keeps the data";
  sim_clock->set_ros_time_override(rclcpp::Time(5, 0).nanoseconds());
  EXPECT_FALSE(has_base()) << "a jump back clears";
  EXPECT_TRUE(buffer.canTransform("map", "odom", rclcpp::Time(0, 0)));

  fill();
  sim_clock->disable_ros_time_override();
  EXPECT_FALSE(has_base()) << "a change of time source clears";
}

// A jump callback registered after a buffer that replaces the buffer (as a
// node rebuilding its transform objects on a jump does): from the second
// jump on, the replaced buffer's own handler is due in the same dispatch
// and must not be called on the destroyed buffer. Three jumps back in a row,
// then the rebuilt buffer still works; the sanitizer build checks the memory.
TEST_F(Tf2Ros, BufferReplacedInsideTheJumpDispatchIsNotCalledAgain) {
  auto sim_clock = std::make_shared<rclcpp::Clock>(RCL_ROS_TIME);
  sim_clock->set_ros_time_override(rclcpp::Time(100, 0).nanoseconds());
  sim_clock->enable_ros_time_override();
  auto buffer = std::make_shared<tf2_ros::Buffer>(sim_clock);
  rcl_jump_threshold_t back{};
  back.min_backward.nanoseconds = -500000000;
  int rebuilds = 0;
  auto rebuild = sim_clock->create_jump_callback(
      nullptr,
      [&](const rcl_time_jump_t&) {
        buffer = std::make_shared<tf2_ros::Buffer>(sim_clock);
        ++rebuilds;
      },
      back);
  for (const int32_t seconds : {50, 25, 10}) {
    sim_clock->set_ros_time_override(rclcpp::Time(seconds, 0).nanoseconds());
  }
  EXPECT_EQ(rebuilds, 3);
  ASSERT_TRUE(buffer->setTransform(link("world", "base", 1.0, rclcpp::Time(9, 0)), "test"));
  EXPECT_TRUE(buffer->canTransform("world", "base", rclcpp::Time(9, 0)));
  sim_clock->set_ros_time_override(rclcpp::Time(5, 0).nanoseconds());
  EXPECT_EQ(rebuilds, 4);
}

// The constructor forms of Humble: a node reference, a raw pointer (`this`
// in a node's constructor) or a shared pointer; nothing else passes for a
// node, and a node never passes for the spin_thread flag or a broadcaster.
class ArmNode : public rclcpp::Node {
 public:
  explicit ArmNode(tf2_ros::Buffer& buffer)
      : rclcpp::Node("tf_arm_node_test"),
        listener_(buffer, this, false),
        broadcaster_(*this),
        static_broadcaster_(this) {}
  tf2_ros::TransformListener listener_;
  tf2_ros::TransformBroadcaster broadcaster_;
  tf2_ros::StaticTransformBroadcaster static_broadcaster_;
};

static_assert(std::is_constructible_v<tf2_ros::TransformListener, tf2::BufferCore&, ArmNode*>);
static_assert(std::is_constructible_v<tf2_ros::TransformListener, tf2::BufferCore&,
                                      std::shared_ptr<ArmNode>, bool>);
static_assert(std::is_constructible_v<tf2_ros::TransformBroadcaster, ArmNode&>);
static_assert(!std::is_constructible_v<tf2_ros::TransformBroadcaster, bool>);

TEST_F(Tf2Ros, NodePointerInTheConstructorMeansTheNode) {
  tf2_ros::Buffer buffer(clock);
  auto node = std::make_shared<ArmNode>(buffer);
  EXPECT_FALSE(buffer.isUsingDedicatedThread()) << "spin_thread false was taken";
  node->static_broadcaster_.sendTransform(link("map", "odom", 4.0, rclcpp::Time(0, 0)));
  node->broadcaster_.sendTransform(link("odom", "base", 1.5, rclcpp::Time(3, 0)));

  // Only the node's own executor delivers: the subscriptions live on it.
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  const auto deadline = std::chrono::steady_clock::now() + fixture_wait::Scaled(30s);
  while (!buffer.canTransform("map", "base", rclcpp::Time(3, 0)) &&
         std::chrono::steady_clock::now() < deadline) {
    executor.spin_once(50ms);
  }
  EXPECT_EQ(buffer.lookupTransform("map", "base", rclcpp::Time(3, 0)).transform.translation.x, 5.5);
}

}  // namespace
