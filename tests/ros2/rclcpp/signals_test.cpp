// SIGINT and SIGTERM shut the client library down; handlers installed
// before it keep being called.
#include <signal.h>

#include <atomic>

#include "test_support.hpp"

using namespace std::chrono_literals;

namespace {

std::atomic<int> earlier_calls{0};
void earlier_handler(int) { ++earlier_calls; }

void shutdown_all() {
  rclcpp::shutdown();
  EXPECT_FALSE(rclcpp::signal_handlers_installed());
}

TEST(Signals, SigintShutsDownAndChainsTheEarlierHandler) {
  rclcpp_test::use_private_domain();
  struct sigaction earlier {};
  earlier.sa_handler = earlier_handler;
  sigemptyset(&earlier.sa_mask);
  sigaction(SIGINT, &earlier, nullptr);

  rclcpp::init(0, nullptr);
  EXPECT_TRUE(rclcpp::signal_handlers_installed());
  EXPECT_EQ(rclcpp::get_current_signal_handler_options(), rclcpp::SignalHandlerOptions::All);
  raise(SIGINT);
  EXPECT_TRUE(rclcpp_test::eventually([] { return !rclcpp::ok(); }));
  EXPECT_EQ(earlier_calls.load(), 1);
  EXPECT_EQ(rclcpp::contexts::get_global_default_context()->shutdown_reason(), "signal handler");
  shutdown_all();

  // Uninstalling gave the signal back to the earlier handler.
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, earlier_handler);
}

TEST(Signals, SigtermEndsASpinningExecutor) {
  rclcpp_test::use_private_domain();
  rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::SigTerm);
  auto node = std::make_shared<rclcpp::Node>("sig");
  std::atomic<int> ticks{0};
  auto timer = node->create_wall_timer(1ms, [&] { ++ticks; });
  rclcpp::executors::MultiThreadedExecutor exec(rclcpp::ExecutorOptions(), 3);
  exec.add_node(node);
  std::thread spinner([&] { exec.spin(); });
  ASSERT_TRUE(rclcpp_test::eventually([&] { return ticks.load() > 3; }));
  raise(SIGTERM);
  spinner.join();
  EXPECT_FALSE(rclcpp::ok());
  shutdown_all();
}

TEST(Signals, NoneInstallsNothing) {
  rclcpp_test::use_private_domain();
  rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  EXPECT_FALSE(rclcpp::signal_handlers_installed());
  EXPECT_TRUE(rclcpp::ok());
  rclcpp::shutdown();
  // The default context can be initialised again after a shutdown.
  rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  EXPECT_TRUE(rclcpp::ok());
  EXPECT_THROW(rclcpp::init(0, nullptr), rclcpp::ContextAlreadyInitialized);
  rclcpp::shutdown();
}

}  // namespace
