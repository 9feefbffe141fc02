// Shared helpers of the client-library tests: a DDS domain of this process's
// own, so that tests running side by side never see each other's traffic.
#pragma once
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fixture_ros_domain/ros_domain.h"
#include "fixture_wait/wait.h"
#include "rclcpp/rclcpp.hpp"

namespace rclcpp_test {

inline int private_domain() { return fixture_ros_domain::AcquireDomain(); }

inline void use_private_domain() {
  setenv("ROS_DOMAIN_ID", std::to_string(private_domain()).c_str(), 1);
}

// Topic and service names unique to this process as a second guard.
inline std::string unique(const std::string& base) { return base + "_" + std::to_string(getpid()); }

// Polls `done` until true or the time (stretched for slow runs) is up.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + fixture_wait::Scaled(limit);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

class RclcppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_private_domain();
    rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  }
  void TearDown() override { rclcpp::shutdown(); }
};

}  // namespace rclcpp_test
