#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "thread_centre/blocking_queue.h"
#include "thread_centre/queue_data.h"
#include "fixture_wait/wait.h"

namespace {

using nuvexia::utils::BlockingQueue;
using nuvexia::utils::DataBase;
using nuvexia::utils::QueueData;
using namespace std::chrono_literals;

std::vector<int> Drain(BlockingQueue<int>& queue) {
  std::vector<int> items;
  int item = 0;
  while (queue.PopWithTimeout(item, 0ms)) items.push_back(item);
  return items;
}

TEST(BlockingQueue, PushDropsOldestWhenFull) {
  struct Case {
    std::size_t max_size;
    std::vector<int> pushed;
    std::vector<int> kept;
  };
  const std::vector<Case> cases = {
      {1, {1}, {1}},
      {1, {1, 2}, {2}},
      {2, {1, 2, 3}, {2, 3}},
      {3, {1, 2}, {1, 2}},
      {0, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},  // 0: no limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_size);
    BlockingQueue<int> queue(c.max_size);
    for (int v : c.pushed) queue.Push(v);
    EXPECT_EQ(Drain(queue), c.kept);
  }
}

TEST(BlockingQueue, DefaultsKeepOnlyTheNewestItem) {
  BlockingQueue<int> queue;
  EXPECT_EQ(queue.max_size, 1u);
  EXPECT_EQ(queue.name, "unknown");
}

TEST(BlockingQueue, DroppedItemReleasesItsRecordsButSharedOnesLive) {
  BlockingQueue<QueueData> queue(1);
  auto kept = std::make_shared<DataBase>("kept", 1.0);
  std::weak_ptr<DataBase> dropped;
  {
    QueueData first;
    auto record = std::make_shared<DataBase>("dropped", 0.0);
    dropped = record;
    first.data["a"] = record;
    first.data["b"] = kept;
    queue.Push(first);
  }
  queue.Push(QueueData{});
  EXPECT_TRUE(dropped.expired());
  EXPECT_EQ(kept.use_count(), 1);
}

TEST(BlockingQueue, PopWaitsForAnotherThreadsPush) {
  BlockingQueue<int> queue;
  auto consumer = std::async(std::launch::async, [&] { return queue.Pop(); });
  EXPECT_EQ(consumer.wait_for(30ms), std::future_status::timeout);
  queue.Push(7);
  EXPECT_EQ(consumer.get(), 7);
}

TEST(BlockingQueue, PopWithTimeout) {
  BlockingQueue<int> queue;
  int item = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue.PopWithTimeout(item, 100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(item, -1);

  std::thread producer([&] {
    std::this_thread::sleep_for(50ms);
    queue.Push(5);
  });
  EXPECT_TRUE(queue.PopWithTimeout(item, fixture_wait::Scaled(30s)));
  EXPECT_EQ(item, 5);
  producer.join();
}

TEST(BlockingQueue, OnePushWakesExactlyOneOfTwoConsumers) {
  BlockingQueue<int> queue(0);
  std::atomic<int> returned{0};
  auto consume = [&] {
    queue.Pop();
    ++returned;
  };
  std::thread a(consume), b(consume);
  std::this_thread::sleep_for(30ms);
  queue.Push(1);
  fixture_wait::WaitUntil([&] { return returned.load() > 0; }, 30s);
  std::this_thread::sleep_for(50ms);  // room for a second, wrong return
  EXPECT_EQ(returned.load(), 1);
  queue.Push(2);
  a.join();
  b.join();
  EXPECT_EQ(returned.load(), 2);
}

TEST(BlockingQueue, CancelledWaitEndsWithoutItem) {
  BlockingQueue<int> queue;
  std::atomic<bool> cancel{false};
  int item = -1;
  auto waiter =
      std::async(std::launch::async, [&] { return queue.PopUnlessCancelled(item, cancel, 1h); });
  EXPECT_EQ(waiter.wait_for(30ms), std::future_status::timeout);
  cancel = true;
  queue.WakeAll();
  ASSERT_EQ(waiter.wait_for(fixture_wait::Scaled(30s)), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
  EXPECT_EQ(item, -1);
}

TEST(QueueData, TimePointsKeepEveryEntryInOrder) {
  QueueData item;
  item.InsertTimePoint("a_input");
  item.InsertTimePoint("a_input");
  item.InsertTimePoint("a_output");
  ASSERT_EQ(item.time_points.size(), 3u);
  EXPECT_EQ(item.time_points[0].first, "a_input");
  EXPECT_EQ(item.time_points[1].first, "a_input");
  EXPECT_EQ(item.time_points[2].first, "a_output");
  EXPECT_LE(item.time_points[0].second, item.time_points[2].second);
}

}  // namespace
