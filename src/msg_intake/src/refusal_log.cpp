#include "msg_intake/refusal_log.h"

#include <utility>

#include "logger/logger.h"

namespace nuvexia::msg_intake {

RefusalLog::RefusalLog(std::string what, Clock::duration interval,
                       std::function<Clock::time_point()> now)
    : what_(std::move(what)), interval_(interval), now_(std::move(now)) {}

std::optional<std::string> RefusalLog::Refused(const std::string& source,
                                               const std::string& reason) {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    SourceState& state = sources_[source];
    const Clock::time_point now = now_();
    if (state.last_line && now - *state.last_line < interval_) {
      ++state.held_back;
      return std::nullopt;
    }
    line = what_ + " on " + source + " refused: " + reason;
    if (state.held_back > 0) {
      line += " (" + std::to_string(state.held_back) + " more refused since the last line)";
    }
    state.last_line = now;
    state.held_back = 0;
  }
  LOG_WARN("%s", line.c_str());
  return line;
}

}  // namespace nuvexia::msg_intake
