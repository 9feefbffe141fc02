#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "ros_centre/thread_registry.h"
#include "test_workers.h"
#include "fixture_wait/wait.h"

namespace {

using framework_test::ValueConfig;
using framework_test::ValueWorker;
using nuvexia::utils::BlockingQueue;
using nuvexia::utils::QueueData;
using nuvexia::utils::ThreadRegistry;

// Log lines must reach standard output at INFO for the captures below; the
// logger reads its environment once, at its first use.
const bool kLogEnvironment = [] {
  setenv("SPDLOG_STDOUT", "true", 1);
  setenv("SPDLOG_LEVEL", "info", 1);
  return true;
}();

std::shared_ptr<ValueConfig> MakeConfig(bool single_shot = false) {
  auto config = std::make_shared<ValueConfig>();
  config->input_queue = std::make_shared<BlockingQueue<QueueData>>();
  config->output_queue = std::make_shared<BlockingQueue<QueueData>>(0);
  config->single_shot = single_shot;
  return config;
}

std::shared_ptr<ValueWorker> MakeWorker(const std::string& name,
                                        const std::shared_ptr<ValueConfig>& config) {
  auto worker = std::make_shared<ValueWorker>(name);
  worker->Init(config);
  return worker;
}

std::string Address(const void* p) {
  std::ostringstream text;
  text << p;
  return text.str();
}

TEST(ThreadRegistry, EmptyRegistryStartsAndStopsNothing) {
  ThreadRegistry registry;
  testing::internal::CaptureStdout();
  registry.StartThreads();
  registry.StopThreads();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[INFO] The size of threads map is 0\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("------thread starting------"), std::string::npos);
}

TEST(ThreadRegistry, LookupsAndDuplicateNames) {
  ThreadRegistry registry;
  auto config = MakeConfig();
  auto worker = MakeWorker("alpha", config);
  EXPECT_TRUE(registry.InsertThread(config, worker));

  auto other_config = MakeConfig();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(registry.InsertThread(other_config, MakeWorker("alpha", other_config)));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[ERROR] duplicate thread name alpha.\n"), std::string::npos) << out;

  EXPECT_EQ(registry.GetNames(), std::set<std::string>{"alpha"});
  EXPECT_EQ(registry.GetThread("alpha"), worker);
  EXPECT_EQ(registry.GetConfig("alpha"), config);
  for (const std::string name : {"", "beta", "Alpha"}) {
    EXPECT_EQ(registry.GetThread(name), nullptr) << name;
    EXPECT_EQ(registry.GetConfig(name), nullptr) << name;
  }
  EXPECT_FALSE(registry.InsertThread(nullptr, MakeWorker("gamma", config)));
  EXPECT_FALSE(registry.InsertThread(config, nullptr));
}

TEST(ThreadRegistry, SharedConfigurationStartsOnlyTheLaterWorker) {
  auto shared_config = MakeConfig(/*single_shot=*/true);
  auto first = MakeWorker("first", shared_config);
  auto second = MakeWorker("second", shared_config);
  {
    ThreadRegistry registry;
    EXPECT_TRUE(registry.InsertThread(shared_config, first));
    EXPECT_TRUE(registry.InsertThread(shared_config, second));
    EXPECT_EQ(registry.GetThread("first"), first);
    EXPECT_EQ(registry.GetConfig("first"), shared_config);
    registry.StartThreads();
    QueueData out;
    EXPECT_TRUE(shared_config->output_queue->PopWithTimeout(
        out, fixture_wait::Scaled(std::chrono::seconds(30))));
  }
  EXPECT_EQ(first->runs.load(), 0);
  EXPECT_EQ(second->runs.load(), 1);
  EXPECT_FALSE(second->thread.joinable());
}

TEST(ThreadRegistry, StartsInConfigAddressOrderAndStopsBlockedWorkers) {
  std::vector<std::shared_ptr<ValueConfig>> configs{MakeConfig(), MakeConfig(), MakeConfig()};
  std::vector<std::shared_ptr<ValueWorker>> workers;
  std::vector<std::string> expected;
  {
    ThreadRegistry registry;
    for (size_t i = 0; i < configs.size(); ++i) {
      workers.push_back(MakeWorker("w" + std::to_string(i), configs[i]));
      ASSERT_TRUE(registry.InsertThread(configs[i], workers.back()));
      expected.push_back("------thread starting------" + Address(configs[i].get()));
    }
    std::sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) {
      return std::stoull(a.substr(a.find("0x") + 2), nullptr, 16) <
             std::stoull(b.substr(b.find("0x") + 2), nullptr, 16);
    });
    testing::internal::CaptureStdout();
    registry.StartThreads();
    const std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> starts;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("------thread starting------", 0) == 0) starts.push_back(line);
    }
    EXPECT_EQ(starts, expected);
    EXPECT_NE(out.find("The size of threads map is 3"), std::string::npos);
    // Leaving the scope stops and joins the workers, all blocked on empty queues.
  }
  for (const auto& worker : workers) {
    EXPECT_TRUE(worker->stop.load());
    EXPECT_FALSE(worker->thread.joinable());
  }
}

}  // namespace
