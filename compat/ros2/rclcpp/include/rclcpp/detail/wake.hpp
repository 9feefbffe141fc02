// One process-wide wake-up signal for executors and waits: every arrival of
// data, every shutdown and every release of a callback group bumps a counter,
// and a waiter sleeps until the counter moves away from the value it read
// before it last looked for work (so no arrival between look and sleep is
// lost).
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

namespace rclcpp::detail {

uint64_t wake_generation();
void wake_all();
// Returns when the counter differs from `seen` or at `deadline`.
void wait_for_wake(uint64_t seen, std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace rclcpp::detail
