// Checks for times read as double seconds before they become integer counts
// (nanoseconds for durations and clock thresholds, milliseconds for periods):
// converting a value that is not finite or does not fit is undefined.
#pragma once

#include <cmath>

namespace nuvexia {

// True when `seconds` is finite and seconds × units_per_second lies strictly
// inside the range of a signed 64-bit count (1e9 for nanoseconds, 1e3 for
// milliseconds).
inline bool FitsTimeCount(double seconds, double units_per_second) {
  if (!std::isfinite(seconds)) return false;
  const double count = seconds * units_per_second;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  return std::isfinite(count) && count > -kLimit && count < kLimit;
}

}  // namespace nuvexia
