// The polled test for a backward jump of the node's time: remembers the last
// positive stamp and reports when a new one lies more than the threshold
// before it. After a report (and at the start) the next stamp only re-arms.
#pragma once

namespace nuvexia {

struct TimeJumpState {
  double last_stamp = 0.0;
  double pre_stamp = 0.0;
  bool first_sample = true;

  // True when `stamp` is more than `threshold` seconds before the last stamp.
  // Stamps of 0 or less (a simulated clock not started yet) are ignored.
  bool IsBackwardJump(double stamp, double threshold) {
    if (stamp <= 0.0) return false;
    if (first_sample) {
      last_stamp = stamp;
      first_sample = false;
      return false;
    }
    pre_stamp = last_stamp;
    last_stamp = stamp;
    if (pre_stamp > stamp + threshold) {
      first_sample = true;
      return true;
    }
    return false;
  }
};

}  // namespace nuvexia
