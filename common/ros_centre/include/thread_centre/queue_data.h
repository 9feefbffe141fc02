// One item passed between worker threads: named records plus the stations
// (name, wall-clock time) the item passed on its way.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "thread_centre/data_base.h"

namespace nuvexia {
namespace utils {

struct __attribute__((visibility("default"))) QueueData {
  std::map<std::string, std::shared_ptr<DataBase>> data;
  std::vector<std::pair<std::string, std::chrono::system_clock::time_point>> time_points;
  // Configuration version under which a worker produced this item.
  int seq = 0;

  // Appends (name, now) to time_points.
  void InsertTimePoint(const std::string& name);
};

}  // namespace utils
}  // namespace nuvexia
