// Refusals are logged at most once an interval per source, and the next line
// says how many were held back.
#include <gtest/gtest.h>

#include <chrono>

#include "msg_intake/refusal_log.h"

namespace refusal_log_test {

using nuvexia::msg_intake::RefusalLog;
using namespace std::chrono_literals;

TEST(RefusalLog, OneLineAnIntervalPerSourceCountingTheRest) {
  RefusalLog::Clock::time_point now{};
  RefusalLog log("point cloud", 1s, [&] { return now; });
  EXPECT_EQ(log.Refused("/lidar_points", "row_step 1"),
            "point cloud on /lidar_points refused: row_step 1");
  now += 400ms;
  EXPECT_FALSE(log.Refused("/lidar_points", "row_step 2"));
  EXPECT_EQ(log.Refused("/other", "a"), "point cloud on /other refused: a");
  now += 400ms;
  EXPECT_FALSE(log.Refused("/lidar_points", "row_step 3"));
  now += 200ms;  // one interval after the first line
  EXPECT_EQ(
      log.Refused("/lidar_points", "row_step 4"),
      "point cloud on /lidar_points refused: row_step 4 (2 more refused since the last line)");
  now += 5s;
  EXPECT_EQ(log.Refused("/lidar_points", "row_step 5"),
            "point cloud on /lidar_points refused: row_step 5");
}

}  // namespace refusal_log_test
