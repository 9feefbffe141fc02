#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "test_workers.h"
#include "fixture_wait/wait.h"

namespace {

using namespace std::chrono_literals;
using framework_test::ValueConfig;
using framework_test::ValueRecord;
using framework_test::ValueWorker;
using framework_test::WriteFile;
using nuvexia::utils::BlockingQueue;
using nuvexia::utils::QueueData;
using Queue = BlockingQueue<QueueData>;

std::vector<std::string> StationNames(const QueueData& item) {
  std::vector<std::string> names;
  for (const auto& tp : item.time_points) names.push_back(tp.first);
  return names;
}

int ValueOf(const QueueData& item) {
  auto record = std::dynamic_pointer_cast<ValueRecord>(item.data.at("value"));
  return record ? record->value : -1;
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_path_ = WriteFile("init.yaml", "value: 1\n");
    next_path_ = WriteFile("next.yaml", "value: 2\n");
    config_->input_queue = std::make_shared<Queue>(0);
    config_->output_queue = std::make_shared<Queue>(0);
    config_->name = "value_config";
    ASSERT_TRUE(config_->LoadFromYaml(init_path_));
    ASSERT_TRUE(worker_->Init(config_));
  }
  void TearDown() override {
    worker_->Stop();
    if (worker_->thread.joinable()) worker_->thread.join();
  }
  void Start() { worker_->thread = std::thread(&ValueWorker::Run, worker_.get()); }
  QueueData NextOutput(Queue& queue) {
    QueueData item;
    EXPECT_TRUE(queue.PopWithTimeout(item, fixture_wait::Scaled(30s)));
    return item;
  }

  std::shared_ptr<ValueConfig> config_ = std::make_shared<ValueConfig>();
  std::shared_ptr<ValueWorker> worker_ = std::make_shared<ValueWorker>();
  std::string init_path_, next_path_;
};

TEST_F(WorkerTest, OutputCarriesInputStationsAndVersion) {
  Start();
  QueueData in;
  in.InsertTimePoint("camera");
  config_->input_queue->Push(in);
  QueueData out = NextOutput(*config_->output_queue);
  EXPECT_EQ(StationNames(out),
            (std::vector<std::string>{"camera", "value_worker_input", "value_worker_output"}));
  EXPECT_EQ(out.seq, 0);
  EXPECT_EQ(ValueOf(out), 1);
}

TEST_F(WorkerTest, ExtraQueuesEachGetOneCopyUntilReleased) {
  auto extra_a = std::make_shared<Queue>(0);
  auto extra_b = std::make_shared<Queue>(0);
  worker_->InsertOutQueue(extra_a);
  worker_->InsertOutQueue(extra_a);
  worker_->InsertOutQueue(extra_b);
  Start();
  // The extra queues are fed after the output queue: wait for their copies
  // rather than reading their sizes right after the output arrived.
  config_->input_queue->Push(QueueData{});
  NextOutput(*config_->output_queue);
  EXPECT_EQ(ValueOf(NextOutput(*extra_b)), 1);
  EXPECT_EQ(ValueOf(NextOutput(*extra_a)), 1);
  worker_->ReleaseInsertQueue(extra_b);
  config_->input_queue->Push(QueueData{});
  NextOutput(*config_->output_queue);
  EXPECT_EQ(ValueOf(NextOutput(*extra_a)), 1);
  QueueData none;
  EXPECT_FALSE(extra_a->PopWithTimeout(none, 50ms));  // one copy per item, though inserted twice
  EXPECT_FALSE(extra_b->PopWithTimeout(none, 50ms));  // nothing after its release
}

TEST_F(WorkerTest, NegativeResultOrThrowingCycleGivesNoOutputAndWorkerGoesOn) {
  worker_->result = -1;
  Start();
  config_->input_queue->Push(QueueData{});
  // Wait until that item was handled before the result changes.
  fixture_wait::WaitUntil([&] { return worker_->runs.load() >= 1; }, 30s);
  ASSERT_EQ(worker_->runs.load(), 1);
  worker_->result = 0;
  QueueData throwing;
  throwing.data["throw"] = std::make_shared<ValueRecord>(0);
  config_->input_queue->Push(throwing);
  config_->input_queue->Push(QueueData{});
  QueueData item = NextOutput(*config_->output_queue);
  EXPECT_EQ(ValueOf(item), 1);
  EXPECT_EQ(worker_->runs.load(), 3);
  EXPECT_EQ(config_->output_queue->Size(), 0u);
}

TEST_F(WorkerTest, StopEndsAWorkerBlockedOnAnEmptyQueueAtOnce) {
  Start();
  std::this_thread::sleep_for(30ms);  // let it block in its wait
  const auto start = std::chrono::steady_clock::now();
  worker_->Stop();
  worker_->thread.join();
  // Woken, not left to sleep out a long wait; the bound only allows for a
  // busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, fixture_wait::Scaled(1s));
  EXPECT_EQ(worker_->runs.load(), 0);
}

TEST_F(WorkerTest, StopFlagAloneAlsoEndsABlockedWorker) {
  Start();
  std::this_thread::sleep_for(30ms);
  worker_->stop = true;  // no wake-up: the wait re-checks the flag
  auto joined = std::async(std::launch::async, [&] { worker_->thread.join(); });
  EXPECT_EQ(joined.wait_for(fixture_wait::Scaled(30s)), std::future_status::ready);
}

TEST_F(WorkerTest, PausedWorkerTakesNothingAndStillStops) {
  worker_->pause = true;
  Start();
  config_->input_queue->Push(QueueData{});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(config_->input_queue->Size(), 1u);
  worker_->pause = false;
  NextOutput(*config_->output_queue);
  worker_->pause = true;
  std::this_thread::sleep_for(20ms);
  worker_->stop = true;
  auto joined = std::async(std::launch::async, [&] { worker_->thread.join(); });
  EXPECT_EQ(joined.wait_for(fixture_wait::Scaled(30s)), std::future_status::ready);
}

TEST_F(WorkerTest, MissingConfigOrInputQueueEndsRunAtOnce) {
  ValueWorker bare;
  bare.Run();  // no configuration: returns
  config_->input_queue.reset();
  worker_->Run();  // no input queue: returns instead of crashing
  EXPECT_EQ(worker_->runs.load(), 0);
}

TEST_F(WorkerTest, InitReportsAThrowingHookAsFailure) {
  ValueWorker failing;
  failing.throw_on_init = true;
  EXPECT_FALSE(failing.Init(config_));
}

// Single-shot workers run one cycle on the calling thread: no pop, one
// RunOnce, at most one output item.
TEST_F(WorkerTest, SingleShotRunsOneCycleWithoutInput) {
  config_->single_shot = true;
  config_->input_queue->Push(QueueData{});
  worker_->Run();
  EXPECT_EQ(worker_->runs.load(), 1);
  EXPECT_EQ(config_->input_queue->Size(), 1u);
  QueueData out = NextOutput(*config_->output_queue);
  EXPECT_EQ(StationNames(out), std::vector<std::string>{"value_worker_output"});
  EXPECT_EQ(config_->output_queue->Size(), 0u);
}

TEST_F(WorkerTest, ReloadIdMatchesSeqOfFirstOutputUnderNewConfig) {
  config_->single_shot = true;
  EXPECT_EQ(worker_->reload_status.load(), 2);
  EXPECT_EQ(worker_->ReloadConfigFromYaml(next_path_), 1);
  EXPECT_EQ(worker_->reload_status.load(), 1);
  worker_->Run();
  QueueData out = NextOutput(*config_->output_queue);
  EXPECT_EQ(out.seq, 1);
  EXPECT_EQ(ValueOf(out), 2);
  EXPECT_EQ(worker_->reload_status.load(), 0);
}

TEST_F(WorkerTest, VersionWrapsAfter1024AndIdsStayInStep) {
  config_->single_shot = true;
  worker_->config_version = 1023;
  EXPECT_EQ(worker_->ReloadConfigFromYaml(next_path_), 1024);
  worker_->Run();
  EXPECT_EQ(NextOutput(*config_->output_queue).seq, 1024);
  EXPECT_EQ(worker_->config_version.load(), 0);
  EXPECT_EQ(worker_->ReloadConfigFromYaml(init_path_), 1);
  worker_->Run();
  EXPECT_EQ(NextOutput(*config_->output_queue).seq, 1);
}

TEST_F(WorkerTest, NegativeResultLeavesVersionUnreduced) {
  config_->single_shot = true;
  worker_->config_version = 1500;
  worker_->result = -1;
  worker_->Run();
  EXPECT_EQ(worker_->config_version.load(), 1500);
  EXPECT_EQ(config_->output_queue->Size(), 0u);
}

// DoReload applied directly, one request per case.
TEST_F(WorkerTest, ReloadProtocol) {
  const std::string broken = WriteFile("broken.yaml", "value: [1, \n");
  const std::string empty = WriteFile("empty.yaml", "");
  const std::string rejected = WriteFile("rejected.yaml", "other: 3\n");
  struct Case {
    const char* label;
    std::string path;
    bool init_file_gone;
    bool my_reload_ok;
    bool loader_throws;
    bool expect_result;
    int expect_status;
    bool expect_pending;
    int expect_version;
    int expect_value;
  };
  const std::vector<Case> cases = {
      // 7 in expect_value: the configuration was left alone
      {"applied", next_path_, false, true, false, true, 0, false, 1, 2},
      {"syntax error closes the request", broken, false, true, false, false, -1, false, 0, 7},
      {"missing file closes the request", "/nonexistent/x.yaml", false, true, false, false, -1,
       false, 0, 7},
      {"empty file stays pending", empty, false, true, false, true, 1, true, 0, 7},
      {"rejected document restores the initial file", rejected, false, true, false, true, -1, false,
       0, 1},
      {"rejected document, initial file gone", rejected, true, true, false, false, -1, true, 0, 7},
      {"update hook fails: retried", next_path_, false, false, false, false, -1, true, 0, 2},
      {"loader throws: failed and closed", next_path_, false, true, true, false, -1, false, 0, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto config = std::make_shared<ValueConfig>();
    ValueWorker worker;
    const std::string init = WriteFile("case_init.yaml", "value: 1\n");
    ASSERT_TRUE(config->LoadFromYaml(init));
    worker.Init(config);
    config->value = 7;  // changed since; a restore of the initial file shows
    if (c.init_file_gone) std::remove(init.c_str());
    worker.my_reload_ok = c.my_reload_ok;
    config->throw_on_reload = c.loader_throws;
    worker.ReloadConfigFromYaml(c.path);
    EXPECT_EQ(worker.DoReload(), c.expect_result);
    EXPECT_EQ(worker.reload_status.load(), c.expect_status);
    EXPECT_EQ(!worker.reload_path.empty(), c.expect_pending);
    EXPECT_EQ(worker.config_version.load(), c.expect_version);
    EXPECT_EQ(config->value.load(), c.expect_value);
  }
}

TEST_F(WorkerTest, EmptyPathRequestMarksButNeverRuns) {
  worker_->ReloadConfigFromYaml("");
  EXPECT_EQ(worker_->reload_status.load(), 1);
  EXPECT_TRUE(worker_->DoReload());
  EXPECT_EQ(worker_->reload_status.load(), 1);
  EXPECT_EQ(worker_->my_reloads.load(), 0);
}

TEST_F(WorkerTest, InitialReloadRunsBeforeAPendingPath) {
  config_->value = 9;
  worker_->ReloadInitConfigYaml();
  worker_->ReloadConfigFromYaml(next_path_);
  EXPECT_TRUE(worker_->DoReload());
  EXPECT_EQ(config_->value.load(), 1);
  EXPECT_EQ(worker_->my_reloads.load(), 1);
  EXPECT_EQ(worker_->reload_status.load(), 1);
  EXPECT_EQ(worker_->config_version.load(), 0);
  EXPECT_TRUE(worker_->DoReload());
  EXPECT_EQ(config_->value.load(), 2);
  EXPECT_EQ(worker_->reload_status.load(), 0);
  EXPECT_EQ(worker_->config_version.load(), 1);
}

TEST(ThreadCentreConfig, LoadRemembersOnlyASuccessfulPath) {
  ValueConfig config;
  const std::string good = WriteFile("good.yaml", "value: 4\n");
  EXPECT_TRUE(config.LoadFromYaml(good));
  EXPECT_FALSE(config.LoadFromYaml("/nonexistent/x.yaml"));
  EXPECT_FALSE(config.loaded);
  EXPECT_EQ(config.yaml_path, good);
  nuvexia::utils::ThreadCentreConfig base;
  EXPECT_FALSE(base.LoadFromYaml(good));
  EXPECT_TRUE(base.yaml_path.empty());
}

}  // namespace
