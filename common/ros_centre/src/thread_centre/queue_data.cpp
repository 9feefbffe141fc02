#include "thread_centre/queue_data.h"

namespace nuvexia {
namespace utils {

void QueueData::InsertTimePoint(const std::string& name) {
  time_points.emplace_back(name, std::chrono::system_clock::now());
}

}  // namespace utils
}  // namespace nuvexia
