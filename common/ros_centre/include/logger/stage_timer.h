// Wall-clock time of one processing stage, logged at INFO as
// "<label> cost time is <ms> ms.".
#pragma once

#include <time.h>

#include "logger/logger.h"

namespace nuvexia {

class StageTimer {
 public:
  StageTimer() { clock_gettime(CLOCK_REALTIME, &start_); }
  // Milliseconds since construction.
  double ElapsedMs() const {
    timespec end{};
    clock_gettime(CLOCK_REALTIME, &end);
    return static_cast<double>(end.tv_sec - start_.tv_sec) * 1000.0 +
           static_cast<double>(end.tv_nsec - start_.tv_nsec) * 1e-6;
  }
  void Log(const char* label) const { LOG_INFO("%s cost time is %f ms.", label, ElapsedMs()); }

 private:
  timespec start_{};
};

}  // namespace nuvexia
