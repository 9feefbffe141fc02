// Small records and queues of the application.
#pragma once

#include <string>

#include "thread_centre/blocking_queue.h"

namespace nuvexia::utils {

// A bounded queue of sensor records that readers search by time; same layout
// and behaviour as BlockingQueue.
template <typename T>
class SearchedQueue : public BlockingQueue<T> {
 public:
  using BlockingQueue<T>::BlockingQueue;
};

}  // namespace nuvexia::utils

namespace nuvexia::perception::utils {

struct ImuEulerData {
  double time_stamp = 0.0;
  double roll = 0.0;
  double pitch = 0.0;
  double yaw = 0.0;
};

struct TwistData {
  double time_stamp = 0.0;
  double linear[3] = {0.0, 0.0, 0.0};
  double angular[3] = {0.0, 0.0, 0.0};
};

}  // namespace nuvexia::perception::utils
