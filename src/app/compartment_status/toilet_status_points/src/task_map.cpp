#include "toilet_status_points/task_map.h"

namespace nuvexia::perception::toilet_status_points {

const std::map<std::string, std::pair<std::string, std::string>>& TaskMap() {
  static const std::map<std::string, std::pair<std::string, std::string>> kMap = {
      {"open_lid", {"close", "cover_open"}},
      {"close_lid", {"cover_open", "close"}},
      {"open_circle", {"cover_open", "open"}},
      {"close_circle", {"open", "cover_open"}},
  };
  return kMap;
}

bool IsLidTaskName(const std::string& task) {
  return task.find("lid") != std::string::npos || task.find("cap") != std::string::npos;
}

}  // namespace nuvexia::perception::toilet_status_points
