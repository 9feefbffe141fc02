// Record type of a test library that links only the logger, as the detector
// libraries do.
#pragma once

#include <memory>

#include "logger/logger.h"
#include "thread_centre/data_base.h"

namespace framework_test {

class ProbeRecord : public nuvexia::utils::DataBase {
 public:
  ProbeRecord(int value_in, double time_stamp);
  ~ProbeRecord() override;
  int value;
};

std::shared_ptr<nuvexia::utils::DataBase> MakeProbeRecord(int value, double time_stamp);
// Logs one INFO line from inside the library; returns the library's view of
// the process logger.
quorvane::Logger* LogFromLibrary();

}  // namespace framework_test
