// The node base in one process: transforms through the real "/tf" topics,
// polled and reported backward time jumps, time conversion.
#include "ros_centre/ros_centre.h"

#include <gtest/gtest.h>

#include "fixture_ros_domain/ros_test_environment.h"
#include "fixture_wait/wait.h"
#include "logger/logger.h"
#include <unistd.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <chrono>
#include <cmath>
#include <rosgraph_msgs/msg/clock.hpp>
#include <tf2_msgs/msg/tf_message.hpp>
#include <thread>

namespace nuvexia {
namespace {

using namespace std::chrono_literals;

const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new fixture_ros_domain::RosTestEnvironment);

class TestCentre : public RosCentre {
 public:
  using RosCentre::RosCentre;
  ~TestCentre() = default;

 protected:
  bool InitBuffer() override { return true; }
  bool ReadParam() override { return true; }
  bool StartThread() override { return true; }
  bool InitOthers() override { return true; }
};

std::shared_ptr<rclcpp::Node> MakeNode(const std::string& name,
                                       std::vector<rclcpp::Parameter> overrides = {}) {
  rclcpp::NodeOptions options;
  options.parameter_overrides(overrides);
  return std::make_shared<rclcpp::Node>(name, options);
}

geometry_msgs::msg::TransformStamped MakeTf(const std::string& parent, const std::string& child,
                                            const rclcpp::Time& stamp, double x) {
  geometry_msgs::msg::TransformStamped tf;
  tf.header.frame_id = parent;
  tf.header.stamp = stamp;
  tf.child_frame_id = child;
  tf.transform.translation.x = x;
  tf.transform.translation.y = 2.0;
  tf.transform.translation.z = 3.0;
  tf.transform.rotation.z = std::sin(M_PI / 4);
  tf.transform.rotation.w = std::cos(M_PI / 4);
  return tf;
}

// Publishes on "/tf" from a node of its own, as a driver would, until stopped.
class TfPublisher {
 public:
  explicit TfPublisher(std::function<geometry_msgs::msg::TransformStamped()> make)
      : node_(MakeNode("tf_driver")),
        pub_(node_->create_publisher<tf2_msgs::msg::TFMessage>("/tf", rclcpp::QoS(100))),
        thread_([this, make] {
          while (!stop_) {
            tf2_msgs::msg::TFMessage msg;
            msg.transforms.push_back(make());
            pub_->publish(msg);
            std::this_thread::sleep_for(50ms);
          }
        }) {}
  ~TfPublisher() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::shared_ptr<rclcpp::Node> node_;
  rclcpp::Publisher<tf2_msgs::msg::TFMessage>::SharedPtr pub_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Ceiling of lookups that wait for a transform from another node, seconds.
const double kPatient = fixture_wait::ScaledSeconds(30s);

TEST(RosCentre, TransformPublishedOnTfIsFound) {
  auto node = MakeNode("centre_lookup");
  TestCentre centre(node);
  centre.Init();
  TfPublisher driver([&] { return MakeTf("base_link", "camera", node->now(), 1.0); });

  Eigen::Quaterniond q(0, 0, 0, 0);
  Eigen::Vector3d t(0, 0, 0);
  double stamp = -1;
  ASSERT_TRUE(
      centre.LookupTransform("base_link", "camera", rclcpp::Time(0), q, t, stamp, kPatient));
  EXPECT_NEAR(t.x(), 1.0, 1e-12);
  EXPECT_NEAR(t.z(), 3.0, 1e-12);
  EXPECT_NEAR(q.z(), std::sin(M_PI / 4), 1e-12);
  EXPECT_GT(stamp, 0.0);
  // The inverse direction is served by the same tree.
  ASSERT_TRUE(
      centre.LookupTransform("camera", "base_link", rclcpp::Time(0), q, t, stamp, kPatient));
  EXPECT_NEAR((q * Eigen::Vector3d(1, 2, 3) + t).norm(), 0.0, 1e-9);

  // An unknown frame fails within the timeout and leaves the outputs alone.
  Eigen::Quaterniond q2(1, 0, 0, 0);
  Eigen::Vector3d t2(7, 7, 7);
  double s2 = 42;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(centre.LookupTransform("base_link", "nowhere", rclcpp::Time(0), q2, t2, s2, 0.2));
  EXPECT_LT(std::chrono::steady_clock::now() - start, fixture_wait::Scaled(5s));
  EXPECT_EQ(t2, Eigen::Vector3d(7, 7, 7));
  EXPECT_EQ(s2, 42);
  EXPECT_EQ(centre.TfResetCount(), 0u);  // auto reset is off by default
}

TEST(RosCentre, SentTransformsComeBackThroughTheListener) {
  auto node = MakeNode("centre_send");
  TestCentre centre(node);
  centre.Init();
  const Eigen::Quaterniond q(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()));
  ASSERT_TRUE(centre.SendTransform("map", "odom", node->now(), q, Eigen::Vector3d(4, 5, 6), true));
  Eigen::Quaterniond got;
  Eigen::Vector3d t;
  double stamp;
  ASSERT_TRUE(centre.LookupTransform("map", "odom", rclcpp::Time(0), got, t, stamp, kPatient));
  EXPECT_NEAR(t.y(), 5.0, 1e-12);
  EXPECT_NEAR(got.angularDistance(q), 0.0, 1e-9);
}

TEST(RosCentre, SendAheadOfTheClockMakesTheNextLookupReset) {
  auto node =
      MakeNode("centre_polled", {rclcpp::Parameter("tf_auto_reset_enable", true),
                                 rclcpp::Parameter("tf_auto_reset_backward_jump_sec", 0.5)});
  TestCentre centre(node);
  centre.Init();
  const rclcpp::Time ahead = node->now() + rclcpp::Duration::from_seconds(10.0);
  centre.SendTransform("a", "b", ahead, Eigen::Quaterniond::Identity(), Eigen::Vector3d::Zero(),
                       false);
  EXPECT_EQ(centre.TfResetCount(), 0u);
  Eigen::Quaterniond q;
  Eigen::Vector3d t;
  double stamp;
  centre.LookupTransform("a", "b", rclcpp::Time(0), q, t, stamp, 0.0);
  EXPECT_EQ(centre.TfResetCount(), 1u);
  // After the reset the next check only re-arms.
  centre.LookupTransform("a", "b", rclcpp::Time(0), q, t, stamp, 0.0);
  EXPECT_EQ(centre.TfResetCount(), 1u);
}

TEST(RosCentre, BackwardClockJumpResetsAndLookupsRecover) {
  auto node = MakeNode("centre_jump", {rclcpp::Parameter("use_sim_time", true),
                                       rclcpp::Parameter("tf_auto_reset_enable", true)});
  auto driver = MakeNode("clock_driver");
  auto clock_pub = driver->create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::QoS(10));
  std::atomic<double> sim_now{100.0};
  std::atomic<bool> stop{false};
  std::thread clock_thread([&] {
    while (!stop) {
      rosgraph_msgs::msg::Clock c;
      c.clock = RosCentre::TimeStampDoubleToTime(sim_now.load());
      clock_pub->publish(c);
      std::this_thread::sleep_for(20ms);
    }
  });
  TestCentre centre(node);
  centre.Init();
  auto wait_for_clock = [&](double sec) {
    return fixture_wait::WaitUntil([&] { return std::fabs(node->now().seconds() - sec) <= 1.0; },
                                   30s, 20ms);
  };
  ASSERT_TRUE(wait_for_clock(100.0));
  std::atomic<double> tf_stamp{100.0};
  TfPublisher tf_driver([&] {
    return MakeTf("base_link", "camera", RosCentre::TimeStampDoubleToTime(tf_stamp.load()), 1.0);
  });
  Eigen::Quaterniond q;
  Eigen::Vector3d t;
  double stamp;
  ASSERT_TRUE(
      centre.LookupTransform("base_link", "camera", rclcpp::Time(0), q, t, stamp, kPatient));
  EXPECT_NEAR(stamp, 100.0, 1e-6);

  // The simulated clock restarts from an earlier time three times over (a
  // bag played in a loop), and so do the drivers. Each jump rebuilds the
  // transform objects inside the clock's jump dispatch, which also holds the
  // jump handler of the buffer being replaced.
  for (const double restart : {50.0, 25.0, 10.0}) {
    SCOPED_TRACE(restart);
    const uint64_t resets = centre.TfResetCount();
    tf_stamp = restart;
    sim_now = restart;
    ASSERT_TRUE(wait_for_clock(restart));
    EXPECT_TRUE(fixture_wait::WaitUntil([&] { return centre.TfResetCount() > resets; }, 30s, 20ms));
    // The old transforms are gone with the old buffer; the new ones are found.
    EXPECT_TRUE(fixture_wait::WaitUntil(
        [&] {
          return centre.LookupTransform("base_link", "camera", rclcpp::Time(0), q, t, stamp, 0.2) &&
                 std::fabs(stamp - restart) < 1e-6;
        },
        30s));
  }
  stop = true;
  clock_thread.join();
}

TEST(RosCentre, TimeStampDoubleToTime) {
  struct Case {
    double in;
    int64_t ns;
  };
  const Case cases[] = {{3.0, 3000000000LL}, {2.5, 2500000000LL}, {0.0, 0}, {1.25, 1250000000LL}};
  for (const auto& c : cases) {
    const rclcpp::Time t = RosCentre::TimeStampDoubleToTime(c.in);
    EXPECT_EQ(t.nanoseconds(), c.ns) << c.in;
    EXPECT_EQ(t.get_clock_type(), RCL_SYSTEM_TIME);
  }
  // A fraction a double cannot hold exactly is truncated, never rounded up.
  const int64_t ns = RosCentre::TimeStampDoubleToTime(1.1).nanoseconds();
  EXPECT_TRUE(ns == 1100000000LL || ns == 1099999999LL) << ns;
}

// Lines of the process logger from the moment it is built.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
    sink_->set_pattern("%v");
    quorvane::Logger::Instance("spdlog").logger->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = quorvane::Logger::Instance("spdlog").logger->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  std::string Text() const {
    std::string out;
    for (const auto& line : sink_->last_formatted()) out += line;
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Both times become nanosecond counts: what cannot is refused like a value of
// the wrong type (the default stays), what is out of range falls back.
TEST(RosCentre, FrameworkTimeParametersTable) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double value;
    const char* effective;  // as the configuration line shows it
    bool refused;           // "Read %s Failed."
    bool fallback;          // "invalid ... fallback" warning
  };
  const Case cases[] = {
      {"tf_buffer_cache_time", 2.5, "cache_time=2.500", false, false},
      {"tf_buffer_cache_time", 0.0, "cache_time=10.000", false, true},
      {"tf_buffer_cache_time", -1.0, "cache_time=10.000", false, true},
      {"tf_buffer_cache_time", inf, "cache_time=10.000", true, false},
      {"tf_buffer_cache_time", -inf, "cache_time=10.000", true, false},
      {"tf_buffer_cache_time", nan, "cache_time=10.000", true, false},
      {"tf_buffer_cache_time", 1e300, "cache_time=10.000", true, false},
      {"tf_buffer_cache_time", 1e10, "cache_time=10.000", true, false},  // 1e19 ns
      {"tf_auto_reset_backward_jump_sec", 0.0, "backward_jump_sec=0.000", false, false},
      {"tf_auto_reset_backward_jump_sec", 2.0, "backward_jump_sec=2.000", false, false},
      {"tf_auto_reset_backward_jump_sec", -0.1, "backward_jump_sec=0.500", false, true},
      {"tf_auto_reset_backward_jump_sec", inf, "backward_jump_sec=0.500", true, false},
      {"tf_auto_reset_backward_jump_sec", nan, "backward_jump_sec=0.500", true, false},
      {"tf_auto_reset_backward_jump_sec", -1e300, "backward_jump_sec=0.500", true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string what = std::string(c.name) + " = " + std::to_string(c.value);
    LogCapture log;
    auto node = MakeNode(
        "centre_times_" + std::to_string(n++),
        {rclcpp::Parameter(c.name, c.value), rclcpp::Parameter("tf_auto_reset_enable", true)});
    TestCentre centre(node);
    centre.Init();
    const std::string text = log.Text();
    EXPECT_NE(text.find(c.effective), std::string::npos) << what << "\n" << text;
    EXPECT_EQ(text.find("Read " + std::string(c.name) + " Failed.") != std::string::npos, c.refused)
        << what << "\n"
        << text;
    EXPECT_EQ(text.find("invalid " + std::string(c.name)) != std::string::npos, c.fallback)
        << what << "\n"
        << text;
  }
}

}  // namespace
}  // namespace nuvexia
