// Wall-clock timing of one step, logged as "<label> cost time is %f ms.".
#pragma once

#include <time.h>

#include <utility>

#include "logger/logger.h"

namespace nuvexia::perception::dedode {

// Runs `step`, logs its duration at INFO under `label` and returns its result.
template <class Step>
auto TimedStep(const char* label, Step&& step) {
  timespec start{}, end{};
  clock_gettime(CLOCK_REALTIME, &start);
  struct LogOnExit {
    const char* label;
    timespec* start;
    timespec* end;
    ~LogOnExit() {
      clock_gettime(CLOCK_REALTIME, end);
      const double ms = static_cast<double>(end->tv_sec - start->tv_sec) * 1000.0 +
                        static_cast<double>(end->tv_nsec - start->tv_nsec) * 1e-6;
      LOG_INFO("%s cost time is %f ms.", label, ms);
    }
  } log{label, &start, &end};
  return std::forward<Step>(step)();
}

}  // namespace nuvexia::perception::dedode
