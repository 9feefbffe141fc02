// Callback groups and executors: who may run beside whom.
#include <atomic>
#include <future>

#include "test_support.hpp"

using namespace std::chrono_literals;

namespace {

class ExecutorTest : public rclcpp_test::RclcppTest {};

// Two timers in one group; each callback stays inside for a while, hoping
// the other one joins it. Returns the most callbacks seen inside at once.
// Most callbacks of two timers in one group seen running at once. Each call
// waits for company up to `company_wait`, until company was once seen.
int max_overlap(rclcpp::CallbackGroupType type, std::chrono::milliseconds company_wait) {
  auto node = std::make_shared<rclcpp::Node>("overlap");
  auto group = node->create_callback_group(type);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> calls{0};
  auto body = [&] {
    const int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Wait (bounded) for company.
    const auto end = std::chrono::steady_clock::now() + company_wait;
    while (inside.load() < 2 && most.load() < 2 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(5ms);
    --inside;
    ++calls;
  };
  auto t1 = node->create_wall_timer(5ms, body, group);
  auto t2 = node->create_wall_timer(5ms, body, group);
  rclcpp::executors::MultiThreadedExecutor exec(rclcpp::ExecutorOptions(), 4);
  exec.add_node(node);
  std::thread spinner([&] { exec.spin(); });
  rclcpp_test::eventually([&] { return calls.load() >= 6; });
  exec.cancel();
  spinner.join();
  EXPECT_GE(calls.load(), 6);
  return most.load();
}

// Company would come within a few milliseconds: each call gives it 150 ms.
TEST_F(ExecutorTest, MutuallyExclusiveGroupNeverOverlaps) {
  EXPECT_EQ(max_overlap(rclcpp::CallbackGroupType::MutuallyExclusive, 150ms), 1);
}

// The second callback may start late on a busy machine: a generous wait,
// ended by the company.
TEST_F(ExecutorTest, ReentrantGroupRunsInParallel) {
  EXPECT_GE(max_overlap(rclcpp::CallbackGroupType::Reentrant, fixture_wait::Scaled(5s)), 2);
}

TEST_F(ExecutorTest, ThreeThreadsServeATimerWhileAHandlerBlocks) {
  auto node = std::make_shared<rclcpp::Node>("blocking");
  auto service_group = node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic_bool blocking{false};
  auto blocker = node->create_wall_timer(
      1ms,
      [&] {
        blocking = true;
        released.wait_for(fixture_wait::Scaled(30s));
      },
      service_group);
  std::atomic<int> ticks{0};
  auto ticker = node->create_wall_timer(2ms, [&] { ++ticks; });

  rclcpp::executors::MultiThreadedExecutor exec(rclcpp::ExecutorOptions(), 3);
  EXPECT_EQ(exec.get_number_of_threads(), 3u);
  exec.add_node(node);
  std::thread spinner([&] { exec.spin(); });
  ASSERT_TRUE(rclcpp_test::eventually([&] { return blocking.load(); }));
  const int before = ticks.load();
  EXPECT_TRUE(rclcpp_test::eventually([&] { return ticks.load() >= before + 10; }));
  blocker->cancel();
  release.set_value();
  exec.cancel();
  spinner.join();
}

TEST_F(ExecutorTest, SingleThreadedSpinEndsOnCancelAndOnShutdown) {
  auto node = std::make_shared<rclcpp::Node>("spinner");
  std::atomic<int> ticks{0};
  auto timer = node->create_wall_timer(1ms, [&] { ++ticks; });
  rclcpp::executors::SingleThreadedExecutor exec;
  exec.add_node(node);
  EXPECT_THROW(exec.add_node(node), std::runtime_error);
  {
    rclcpp::executors::SingleThreadedExecutor other;
    EXPECT_THROW(other.add_node(node), std::runtime_error);
  }

  std::thread canceller([&] {
    rclcpp_test::eventually([&] { return ticks.load() > 3; });
    exec.cancel();
  });
  exec.spin();
  canceller.join();
  EXPECT_GT(ticks.load(), 3);

  std::thread stopper([] {
    std::this_thread::sleep_for(50ms);
    rclcpp::shutdown();
  });
  exec.spin();
  stopper.join();
  EXPECT_FALSE(rclcpp::ok());
}

TEST_F(ExecutorTest, GroupsOutsideTheNodeListCanBeServedByTheirOwnExecutor) {
  auto node = std::make_shared<rclcpp::Node>("split");
  auto own = node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, false);
  std::atomic<int> own_ticks{0};
  std::atomic<int> node_ticks{0};
  auto a = node->create_wall_timer(
      1ms, [&] { ++own_ticks; }, own);
  auto b = node->create_wall_timer(1ms, [&] { ++node_ticks; });

  // Only the explicitly added group runs here.
  rclcpp::executors::SingleThreadedExecutor side;
  side.add_callback_group(own, node->get_node_base_interface());
  std::thread side_spin([&] { side.spin(); });
  EXPECT_TRUE(rclcpp_test::eventually([&] { return own_ticks.load() > 5; }));
  EXPECT_EQ(node_ticks.load(), 0);

  // The node's executor leaves that group alone.
  rclcpp::executors::SingleThreadedExecutor main_exec;
  main_exec.add_node(node);
  EXPECT_TRUE(rclcpp_test::eventually([&] {
    main_exec.spin_some();
    return node_ticks.load() > 5;
  }));
  side.cancel();
  side_spin.join();
}

TEST_F(ExecutorTest, SpinUntilFutureCompleteReportsTimeoutAndSuccess) {
  auto node = std::make_shared<rclcpp::Node>("futures");
  std::promise<int> p;
  auto f = p.get_future().share();
  EXPECT_EQ(rclcpp::spin_until_future_complete(node, f, 50ms), rclcpp::FutureReturnCode::TIMEOUT);
  auto timer = node->create_wall_timer(5ms, [&] {
    static bool done = false;
    if (!done) p.set_value(7);
    done = true;
  });
  EXPECT_EQ(rclcpp::spin_until_future_complete(node, f, fixture_wait::Scaled(30s)),
            rclcpp::FutureReturnCode::SUCCESS);
  EXPECT_EQ(f.get(), 7);
}

TEST_F(ExecutorTest, ACallbackThatThrowsDoesNotEndTheExecutor) {
  auto node = std::make_shared<rclcpp::Node>("thrower");
  std::atomic<int> ok_ticks{0};
  auto bad = node->create_wall_timer(1ms, [] { throw std::runtime_error("bad request"); });
  auto good = node->create_wall_timer(1ms, [&] { ++ok_ticks; });
  rclcpp::executors::MultiThreadedExecutor exec(rclcpp::ExecutorOptions(), 2);
  exec.add_node(node);
  std::thread spinner([&] { exec.spin(); });
  EXPECT_TRUE(rclcpp_test::eventually([&] { return ok_ticks.load() > 5; }));
  exec.cancel();
  spinner.join();
}

}  // namespace
