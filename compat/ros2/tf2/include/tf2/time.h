// Time points and durations of the transform library: nanoseconds on the
// system clock's epoch. A time point of zero asks for the latest data.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

namespace tf2 {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Duration>;

static const TimePoint TimePointZero = TimePoint(Duration::zero());

inline Duration durationFromSec(double seconds) {
  return Duration(static_cast<int64_t>(std::llround(seconds * 1e9)));
}

inline TimePoint timeFromSec(double seconds) { return TimePoint(durationFromSec(seconds)); }

inline double durationToSec(const Duration& d) { return static_cast<double>(d.count()) * 1e-9; }

inline double timeToSec(const TimePoint& t) { return durationToSec(t.time_since_epoch()); }

// "sec.nanosec" with nine decimals, for messages.
std::string displayTimePoint(const TimePoint& t);

}  // namespace tf2
