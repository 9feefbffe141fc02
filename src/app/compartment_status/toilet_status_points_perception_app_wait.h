// A wait of the compartment state machines for evidence of the part, counted
// in steps (requests that brought a cloud) and in seconds on the clouds'
// stamps, so that a lidar whose stamps are 0, repeat or jump back still ends
// it.
#pragma once

#include <cmath>
#include <limits>

namespace nuvexia::perception {

// Seconds from one step's cloud stamp to the next one's, counted as at
// least `shortest_s` (the tracker's shortest step: stamps that creep by less
// still count as time passing at that rate, so a wait of T seconds lasts at
// most T / shortest_s steps); NaN when the stamps do not tell it (either is
// 0 or less or not finite, or the later one is not after the earlier one).
inline double StampAdvance(double earlier_s, double later_s, double shortest_s = 0.0) {
  if (!(earlier_s > 0.0) || !std::isfinite(later_s) || !(later_s > earlier_s)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const double advance = later_s - earlier_s;
  return shortest_s > advance ? shortest_s : advance;
}

struct SmWait {
  bool running = false;
  int steps = 0;         // steps counted
  double seconds = 0.0;  // their stamps' advance, where the stamps tell it
  int unstamped = 0;     // counted steps whose stamps told no advance

  void Start() {
    *this = SmWait();
    running = true;
  }
  // One more step of the wait, `advance_s` seconds after the step before
  // (NaN: unknown).
  void Count(double advance_s) {
    ++steps;
    if (std::isnan(advance_s)) {
      ++unstamped;
    } else {
      seconds += advance_s;
    }
  }
};

}  // namespace nuvexia::perception
