// The history of one frame's link to its parent.
#pragma once

#include <cstdint>
#include <deque>

#include <Eigen/Geometry>

#include "tf2/time.h"

namespace tf2 {

struct TransformSample {
  TimePoint stamp;
  uint32_t parent = 0;
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
  Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();
};

class TimeCache {
 public:
  enum class Status { kOk, kEmpty, kPast, kFuture };

  // A static cache holds one sample that is valid at every time.
  TimeCache(Duration max_age, bool is_static) : max_age_(max_age), is_static_(is_static) {}

  bool isStatic() const { return is_static_; }
  bool empty() const { return samples_.empty(); }

  // False when the sample is older than the cache window.
  bool insert(const TransformSample& sample);

  // The link at `time` (zero: the newest sample), interpolated between the
  // two samples around it. On kPast/kFuture, *bound is the nearest stamp held.
  Status sample(TimePoint time, TransformSample& out, TimePoint* bound) const;

  // The newest sample; the cache must not be empty.
  const TransformSample& newest() const { return samples_.back(); }
  TimePoint oldestStamp() const { return samples_.front().stamp; }

  void clear() { samples_.clear(); }

 private:
  Duration max_age_;
  bool is_static_;
  std::deque<TransformSample> samples_;  // oldest first
};

}  // namespace tf2
