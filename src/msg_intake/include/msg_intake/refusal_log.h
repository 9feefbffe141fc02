// WARN lines for refused messages at a bounded rate: a driver that sends
// malformed messages at its full rate must not flood the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace nuvexia::msg_intake {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;

  // `what` names the message kind in every line ("point cloud", "image").
  explicit RefusalLog(std::string what, Clock::duration interval = std::chrono::seconds(1),
                      std::function<Clock::time_point()> now = Clock::now);

  // Notes one refused message from `source` (a topic). Writes
  // "<what> on <source> refused: <reason>" at WARN unless a line for that
  // source went out less than the interval ago; a line after held-back ones
  // ends with " (N more refused since the last line)". Returns the line
  // written, or nothing when it was held back. Thread-safe.
  std::optional<std::string> Refused(const std::string& source, const std::string& reason);

 private:
  struct SourceState {
    std::optional<Clock::time_point> last_line;
    uint64_t held_back = 0;
  };

  const std::string what_;
  const Clock::duration interval_;
  const std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::map<std::string, SourceState> sources_;
};

}  // namespace nuvexia::msg_intake
