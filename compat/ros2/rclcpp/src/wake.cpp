#include <condition_variable>
#include <mutex>

#include "rclcpp/detail/wake.hpp"

namespace rclcpp::detail {
namespace {
struct WakeState {
  std::mutex mutex;
  std::condition_variable cv;
  uint64_t generation = 0;
};

// Never destroyed: middleware threads may still signal during process exit.
WakeState& state() {
  static WakeState* s = new WakeState();
  return *s;
}
}  // namespace

uint64_t wake_generation() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.generation;
}

void wake_all() {
  auto& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.generation;
  }
  s.cv.notify_all();
}

void wait_for_wake(uint64_t seen, std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  auto moved = [&] { return s.generation != seen; };
  if (deadline) {
    s.cv.wait_until(lock, *deadline, moved);
  } else {
    s.cv.wait(lock, moved);
  }
}

}  // namespace rclcpp::detail
