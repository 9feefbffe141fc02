// Bounded thread-safe FIFO. Push never blocks: on a full queue the oldest
// elements are dropped first. Pop blocks while the queue is empty.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace nuvexia {
namespace utils {

template <typename T>
class BlockingQueue {
 public:
  // max_size 0 means no limit.
  explicit BlockingQueue(std::size_t max_size = 1, const std::string& name = "unknown")
      : max_size(max_size), name(name) {}

  void Push(const T& item) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      while (max_size != 0 && queue.size() >= max_size) queue.pop_front();
      queue.push_back(item);
    }
    cond.notify_one();
  }

  // Waits without limit until an element is there and returns the oldest.
  T Pop() {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [this] { return !queue.empty(); });
    T item = std::move(queue.front());
    queue.pop_front();
    return item;
  }

  // Waits at most `limit` (steady clock). True: the oldest element was moved
  // into `item`; false: still empty at the deadline, `item` untouched.
  template <typename Rep, typename Period>
  bool PopWithTimeout(T& item, std::chrono::duration<Rep, Period> limit) {
    std::unique_lock<std::mutex> lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (!cond.wait_until(lock, deadline, [this] { return !queue.empty(); })) return false;
    item = std::move(queue.front());
    queue.pop_front();
    return true;
  }

  // Like Pop, but also returns (false, `item` untouched) once `cancel` is set.
  // Whoever sets `cancel` calls WakeAll() so the wait ends at once; the wait
  // also re-checks `cancel` every `recheck` in case nobody does.
  bool PopUnlessCancelled(T& item, const std::atomic<bool>& cancel,
                          std::chrono::milliseconds recheck = std::chrono::milliseconds(50)) {
    std::unique_lock<std::mutex> lock(mutex);
    while (queue.empty()) {
      if (cancel.load()) return false;
      cond.wait_for(lock, recheck);
    }
    item = std::move(queue.front());
    queue.pop_front();
    return true;
  }

  // Wakes every waiter so it re-checks its condition.
  void WakeAll() {
    { std::lock_guard<std::mutex> lock(mutex); }
    cond.notify_all();
  }

  std::size_t Size() {
    std::lock_guard<std::mutex> lock(mutex);
    return queue.size();
  }

  std::mutex mutex;
  std::condition_variable cond;
  std::deque<T> queue;
  std::size_t max_size;
  std::string name;
};

}  // namespace utils
}  // namespace nuvexia
