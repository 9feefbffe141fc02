#include "ros_centre/time_jump.h"

#include <gtest/gtest.h>

#include <vector>

namespace nuvexia {
namespace {

// Each case feeds stamps in turn (threshold 0.5 s) and lists which of them
// report a backward jump.
TEST(TimeJumpState, ReportsOnlyJumpsBeyondTheThreshold) {
  struct Case {
    const char* what;
    std::vector<double> stamps;
    std::vector<bool> jumps;
  };
  const std::vector<Case> cases = {
      {"first stamp only arms", {100.0}, {false}},
      {"within threshold", {100.0, 99.6}, {false, false}},
      {"beyond threshold", {100.0, 99.4}, {false, true}},
      {"exactly threshold is no jump", {100.0, 99.5}, {false, false}},
      {"forward is no jump", {100.0, 200.0, 300.0}, {false, false, false}},
      {"after a jump the next stamp re-arms", {100.0, 99.0, 10.0, 9.0}, {false, true, false, true}},
      {"zero and negative ignored",
       {0.0, 100.0, 0.0, -5.0, 99.4},
       {false, false, false, false, true}},
      {"small steps add up only against the last",
       {100.0, 99.7, 99.4, 99.1},
       {false, false, false, false}},
  };
  for (const auto& c : cases) {
    TimeJumpState s;
    for (size_t i = 0; i < c.stamps.size(); ++i) {
      EXPECT_EQ(s.IsBackwardJump(c.stamps[i], 0.5), c.jumps[i]) << c.what << " #" << i;
    }
  }
  TimeJumpState s;
  s.IsBackwardJump(100.0, 0.5);
  ASSERT_TRUE(s.IsBackwardJump(99.4, 0.5));
  EXPECT_DOUBLE_EQ(s.pre_stamp, 100.0);  // the ERROR line names 100.0 and 99.4
  EXPECT_TRUE(s.first_sample);
  // A zero threshold reports any step back.
  TimeJumpState z;
  z.IsBackwardJump(5.0, 0.0);
  EXPECT_TRUE(z.IsBackwardJump(4.999, 0.0));
}

}  // namespace
}  // namespace nuvexia
