#include "probe_record.h"

namespace framework_test {

ProbeRecord::ProbeRecord(int value_in, double time_stamp)
    : DataBase("probe_record", time_stamp), value(value_in) {}

ProbeRecord::~ProbeRecord() = default;

std::shared_ptr<nuvexia::utils::DataBase> MakeProbeRecord(int value, double time_stamp) {
  return std::make_shared<ProbeRecord>(value, time_stamp);
}

quorvane::Logger* LogFromLibrary() {
  LOG_INFO("%s", "line from the library");
  return &quorvane::Logger::Instance("spdlog");
}

}  // namespace framework_test
