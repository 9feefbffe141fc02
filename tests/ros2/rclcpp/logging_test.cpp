// RCLCPP_* lines go through the process logger: numbered with the program's
// own lines and filtered by SPDLOG_LEVEL (here "warning").
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <cstdlib>

#include "logger/logger.h"
#include "rclcpp/rclcpp.hpp"

namespace {

class WarningLevel : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("SPDLOG_STDOUT", "false", 1);
    ::setenv("SPDLOG_SYSTEMD", "false", 1);
    ::setenv("SPDLOG_LEVEL", "warning", 1);
    quorvane::Logger::Instance("rclcpp_logging_test");
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new WarningLevel);

class RclcppLogging : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    sink_->set_pattern("%v");
    quorvane::Logger::Instance("spdlog").logger->sinks().push_back(sink_);
  }
  void TearDown() override { quorvane::Logger::Instance("spdlog").logger->sinks().clear(); }
  std::vector<std::string> Lines() { return sink_->last_formatted(); }

  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// The number a line carries (its first field).
int Number(const std::string& line) { return std::atoi(line.c_str()); }

TEST_F(RclcppLogging, OneNumberedStreamWithTheProcessLines) {
  const auto logger = rclcpp::get_logger("arm_perception_node");
  LOG_WARN("program line %d", 1);
  RCLCPP_INFO(logger, "below the process level");
  RCLCPP_WARN(logger, "client line %d", 2);
  RCLCPP_ERROR_STREAM(logger, "stream " << 3 << " line");
  LOG_ERROR("program line %d", 4);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("[WARN] program line 1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("[WARN] [arm_perception_node]: client line 2"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("[ERROR] [arm_perception_node]: stream 3 line"), std::string::npos)
      << lines[2];
  // The suppressed INFO line took no number.
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ((Number(lines[i - 1]) + 1) & 0x7f, Number(lines[i])) << lines[i];
  }
}

TEST_F(RclcppLogging, OnceThrottleAndLoggerLevels) {
  const auto logger = rclcpp::get_logger("rclcpp_logging_test");
  rclcpp::Clock clock(RCL_STEADY_TIME);
  for (int i = 0; i < 3; ++i) {
    RCLCPP_WARN_ONCE(logger, "once %d", i);
    RCLCPP_WARN_STREAM_ONCE(logger, "stream once " << i);
    RCLCPP_WARN_THROTTLE(logger, clock, 60000, "throttled %d", i);
    RCLCPP_FATAL_STREAM_THROTTLE(logger, clock, 60000, "fatal throttled " << i);
  }
  auto quiet = rclcpp::get_logger("quiet");
  quiet.set_level(rclcpp::Logger::Level::Error);
  RCLCPP_WARN(quiet.get_child("child"), "hidden by its parent's level");
  RCLCPP_ERROR(quiet.get_child("child"), "shown");
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[0].find("once 0"), std::string::npos);
  EXPECT_NE(lines[1].find("stream once 0"), std::string::npos);
  EXPECT_NE(lines[2].find("throttled 0"), std::string::npos);
  EXPECT_NE(lines[3].find("[ERROR] [rclcpp_logging_test]: fatal throttled 0"), std::string::npos);
  EXPECT_NE(lines[4].find("[quiet.child]: shown"), std::string::npos);
}

}  // namespace
