// Time, Duration, clocks, simulated time from "/clock" and jump callbacks.
#include <mutex>

#include "rosgraph_msgs/msg/clock.hpp"
#include "test_support.hpp"

using namespace std::chrono_literals;

namespace {

TEST(TimeTest, ArithmeticAndMessageRoundTrip) {
  const rclcpp::Time t(5, 250000000, RCL_ROS_TIME);
  EXPECT_EQ(t.nanoseconds(), 5250000000);
  EXPECT_DOUBLE_EQ(t.seconds(), 5.25);
  const builtin_interfaces::msg::Time msg = t;
  EXPECT_EQ(msg.sec, 5);
  EXPECT_EQ(msg.nanosec, 250000000u);
  EXPECT_EQ(rclcpp::Time(msg), t);
  EXPECT_EQ(rclcpp::Time(msg).get_clock_type(), RCL_ROS_TIME);

  const rclcpp::Duration d = rclcpp::Duration::from_seconds(1.5);
  EXPECT_EQ((t + d).nanoseconds(), 6750000000);
  EXPECT_EQ((t - d).nanoseconds(), 3750000000);
  EXPECT_EQ(((t + d) - t).nanoseconds(), d.nanoseconds());
  EXPECT_EQ(rclcpp::Duration(100ms).nanoseconds(), 100000000);
  EXPECT_EQ((d * 2.0).seconds(), 3.0);
  const builtin_interfaces::msg::Duration neg = rclcpp::Duration::from_nanoseconds(-1);
  EXPECT_EQ(neg.sec, -1);
  EXPECT_EQ(neg.nanosec, 999999999u);
}

TEST(TimeTest, DifferentClocksDoNotMix) {
  const rclcpp::Time ros(1, 0, RCL_ROS_TIME);
  const rclcpp::Time sys(1, 0, RCL_SYSTEM_TIME);
  EXPECT_THROW((void)(ros < sys), std::runtime_error);
  EXPECT_THROW((void)(ros - sys), std::runtime_error);
  EXPECT_THROW(rclcpp::Time(int64_t{-1}, RCL_ROS_TIME), std::runtime_error);
  EXPECT_THROW(rclcpp::Time(0, 1, RCL_ROS_TIME) - rclcpp::Duration::from_seconds(1),
               std::runtime_error);
}

TEST(TimeTest, SteadyAndSystemClocksAdvance) {
  rclcpp::Clock steady(RCL_STEADY_TIME);
  rclcpp::Clock system(RCL_SYSTEM_TIME);
  const auto s0 = steady.now();
  const auto w0 = system.now();
  std::this_thread::sleep_for(2ms);
  EXPECT_GT(steady.now(), s0);
  EXPECT_GT(system.now(), w0);
  EXPECT_FALSE(system.ros_time_is_active());
}

class SimTimeTest : public rclcpp_test::RclcppTest {};

TEST_F(SimTimeTest, NodeClockFollowsClockTopicAndReportsJumps) {
  auto node = std::make_shared<rclcpp::Node>("sim");
  auto clock = node->get_clock();
  std::mutex m;
  std::vector<rcl_time_jump_t> jumps;
  int pre_calls = 0;
  rcl_jump_threshold_t threshold;
  threshold.on_clock_change = true;
  threshold.min_forward.nanoseconds = 2000000000;  // forward by 2 s or more
  threshold.min_backward.nanoseconds = -1;         // any step back
  auto handle = clock->create_jump_callback(
      [&] {
        std::lock_guard<std::mutex> lock(m);
        ++pre_calls;
      },
      [&](const rcl_time_jump_t& j) {
        std::lock_guard<std::mutex> lock(m);
        jumps.push_back(j);
      },
      threshold);

  ASSERT_TRUE(node->set_parameter(rclcpp::Parameter("use_sim_time", true)).successful);
  EXPECT_TRUE(clock->ros_time_is_active());
  {
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(jumps.size(), 1u);
    EXPECT_EQ(jumps[0].clock_change, RCL_ROS_TIME_ACTIVATED);
  }

  auto sim = std::make_shared<rclcpp::Node>("simulator");
  auto pub = sim->create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::ClockQoS());
  auto send = [&](int32_t sec) {
    rosgraph_msgs::msg::Clock c;
    c.clock.sec = sec;
    // Best effort: repeat until the node's clock shows it.
    return rclcpp_test::eventually([&] {
      pub->publish(c);
      return node->now().nanoseconds() == int64_t{sec} * 1000000000;
    });
  };
  ASSERT_TRUE(send(100));
  ASSERT_TRUE(send(100));
  ASSERT_TRUE(send(100) && node->now().get_clock_type() == RCL_ROS_TIME);
  const size_t after_first = [&] {
    std::lock_guard<std::mutex> lock(m);
    return jumps.size();
  }();
  ASSERT_TRUE(send(101));  // +1 s: below the threshold
  ASSERT_TRUE(send(50));   // backwards
  {
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(jumps.size(), after_first + 1);
    EXPECT_EQ(jumps.back().clock_change, RCL_ROS_TIME_NO_CHANGE);
    EXPECT_EQ(jumps.back().delta.nanoseconds, -51000000000LL);
    EXPECT_EQ(pre_calls, static_cast<int>(jumps.size()));
  }

  ASSERT_TRUE(node->set_parameter(rclcpp::Parameter("use_sim_time", false)).successful);
  EXPECT_FALSE(clock->ros_time_is_active());
  EXPECT_GT(node->now().seconds(), 1e9);  // wall time again
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(jumps.back().clock_change, RCL_ROS_TIME_DEACTIVATED);
}

TEST_F(SimTimeTest, DroppedHandleUnregisters) {
  rclcpp::Clock clock(RCL_ROS_TIME);
  int calls = 0;
  rcl_jump_threshold_t threshold{true, {0}, {0}};
  auto handle = clock.create_jump_callback(
      nullptr, [&](const rcl_time_jump_t&) { ++calls; }, threshold);
  clock.enable_ros_time_override();
  handle.reset();
  clock.disable_ros_time_override();
  EXPECT_EQ(calls, 1);
}

// rcl reports a jump on reaching its threshold, not only beyond it.
TEST(JumpThresholdTest, JumpOfExactlyTheThresholdIsReported) {
  struct Case {
    int64_t delta_ns;
    bool reported;
  };
  const Case cases[] = {
      {-500000000, true}, {-499999999, false}, {-500000001, true},
      {1000000000, true}, {999999999, false},  {0, false},
  };
  for (const auto& c : cases) {
    rclcpp::Clock clock(RCL_ROS_TIME);
    clock.enable_ros_time_override();
    clock.set_ros_time_override(10000000000);
    int pre = 0;
    int post = 0;
    rcl_jump_threshold_t threshold{false, {1000000000}, {-500000000}};
    auto handle = clock.create_jump_callback([&] { ++pre; },
                                             [&](const rcl_time_jump_t&) { ++post; }, threshold);
    clock.set_ros_time_override(10000000000 + c.delta_ns);
    EXPECT_EQ(post, c.reported ? 1 : 0) << c.delta_ns;
    EXPECT_EQ(pre, post) << c.delta_ns;
  }
}

}  // namespace
