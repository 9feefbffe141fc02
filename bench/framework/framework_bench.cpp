// Cost of the framework's hot paths: one log call, one queue hand-over, one
// worker cycle from input to output.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstdio>
#include <thread>

#include <spdlog/sinks/basic_file_sink.h>

#include "logger/logger.h"
#include "thread_centre/blocking_queue.h"
#include "thread_centre/thread_centre.h"

namespace {

using nuvexia::utils::BlockingQueue;
using nuvexia::utils::DataBase;
using nuvexia::utils::QueueData;

// Log lines go to a file sink on /dev/null, so the figure is the call path
// plus one sink write, not the terminal.
quorvane::Logger& QuietLogger() {
  static quorvane::Logger& logger = []() -> quorvane::Logger& {
    setenv("SPDLOG_STDOUT", "false", 1);
    setenv("SPDLOG_SYSTEMD", "false", 1);
    setenv("SPDLOG_LEVEL", "info", 1);
    quorvane::Logger& instance = quorvane::Logger::Instance("framework_bench");
    instance.logger->sinks().push_back(
        std::make_shared<spdlog::sinks::basic_file_sink_mt>("/dev/null"));
    instance.logger->set_pattern("%v");
    return instance;
  }();
  return logger;
}

void BM_LogInfoPrintf(benchmark::State& state) {
  QuietLogger();
  const std::string name = "camera_topic";
  int i = 0;
  for (auto _ : state) LOG_INFO("Read %s Success Value Is %d.", name.c_str(), ++i);
}
BENCHMARK(BM_LogInfoPrintf);

void BM_LogInfoBrace(benchmark::State& state) {
  QuietLogger();
  const std::string name = "camera_topic";
  int i = 0;
  for (auto _ : state) LOG_INFO_FMT("Read {} Success Value Is {}.", name, ++i);
}
BENCHMARK(BM_LogInfoBrace);

void BM_LogDebugSuppressed(benchmark::State& state) {
  QuietLogger();
  int i = 0;
  for (auto _ : state) LOG_DEBUG("value %d", ++i);
}
BENCHMARK(BM_LogDebugSuppressed);

QueueData TypicalItem() {
  QueueData item;
  item.data["image"] = std::make_shared<DataBase>("image", 1.0);
  item.data["pose"] = std::make_shared<DataBase>("pose", 1.0);
  item.InsertTimePoint("source");
  return item;
}

// Push and pop on one thread: the queue's own cost.
void BM_QueuePushPop(benchmark::State& state) {
  BlockingQueue<QueueData> queue;
  const QueueData item = TypicalItem();
  for (auto _ : state) {
    queue.Push(item);
    benchmark::DoNotOptimize(queue.Pop());
  }
}
BENCHMARK(BM_QueuePushPop);

// Hand-over to a consumer thread and back: the wake-up latency.
void BM_QueuePingPong(benchmark::State& state) {
  BlockingQueue<QueueData> there, back;
  std::atomic<bool> done{false};
  std::thread echo([&] {
    QueueData item;
    while (there.PopUnlessCancelled(item, done)) back.Push(item);
  });
  const QueueData item = TypicalItem();
  for (auto _ : state) {
    there.Push(item);
    benchmark::DoNotOptimize(back.Pop());
  }
  done = true;
  there.WakeAll();
  echo.join();
}
BENCHMARK(BM_QueuePingPong)->UseRealTime();

class EchoWorker : public nuvexia::utils::ThreadCentre {
 public:
  std::string name() override { return "echo"; }
  int RunOnce(nuvexia::utils::RecordMap& in, nuvexia::utils::RecordMap& out) override {
    out = in;
    return 0;
  }
};

// One worker cycle: input pushed, output popped (includes the cycle's log line).
void BM_WorkerCycle(benchmark::State& state) {
  QuietLogger();
  auto config = std::make_shared<nuvexia::utils::ThreadCentreConfig>();
  config->input_queue = std::make_shared<BlockingQueue<QueueData>>();
  config->output_queue = std::make_shared<BlockingQueue<QueueData>>();
  EchoWorker worker;
  worker.Init(config);
  worker.thread = std::thread(&EchoWorker::Run, &worker);
  const QueueData item = TypicalItem();
  for (auto _ : state) {
    config->input_queue->Push(item);
    benchmark::DoNotOptimize(config->output_queue->Pop());
  }
  worker.Stop();
  worker.thread.join();
}
BENCHMARK(BM_WorkerCycle)->UseRealTime();

}  // namespace
