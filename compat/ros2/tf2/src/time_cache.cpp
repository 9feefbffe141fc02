#include "time_cache.h"

#include <algorithm>

namespace tf2 {

bool TimeCache::insert(const TransformSample& sample) {
  if (is_static_) {
    samples_.assign(1, sample);
    return true;
  }
  if (!samples_.empty() && sample.stamp < samples_.back().stamp - max_age_) {
    return false;
  }
  auto it = std::lower_bound(samples_.begin(), samples_.end(), sample.stamp,
                             [](const TransformSample& s, TimePoint t) { return s.stamp < t; });
  if (it != samples_.end() && it->stamp == sample.stamp) {
    *it = sample;  // a resend for the same stamp replaces the old value
  } else {
    samples_.insert(it, sample);
  }
  const TimePoint horizon = samples_.back().stamp - max_age_;
  while (samples_.size() > 1 && samples_.front().stamp < horizon) {
    samples_.pop_front();
  }
  return true;
}

TimeCache::Status TimeCache::sample(TimePoint time, TransformSample& out, TimePoint* bound) const {
  if (samples_.empty()) {
    return Status::kEmpty;
  }
  if (is_static_) {
    out = samples_.front();
    out.stamp = time;
    return Status::kOk;
  }
  if (time == TimePointZero) {
    out = samples_.back();
    return Status::kOk;
  }
  if (time > samples_.back().stamp) {
    *bound = samples_.back().stamp;
    return Status::kFuture;
  }
  if (time < samples_.front().stamp) {
    *bound = samples_.front().stamp;
    return Status::kPast;
  }
  auto after = std::lower_bound(samples_.begin(), samples_.end(), time,
                                [](const TransformSample& s, TimePoint t) { return s.stamp < t; });
  if (after->stamp == time) {
    out = *after;
    return Status::kOk;
  }
  const TransformSample& before = *(after - 1);
  if (before.parent != after->parent) {
    // The frame was re-parented between the two samples: no interpolation
    // across parents, the earlier link holds until the change.
    out = before;
    out.stamp = time;
    return Status::kOk;
  }
  const double ratio = static_cast<double>((time - before.stamp).count()) /
                       static_cast<double>((after->stamp - before.stamp).count());
  out.stamp = time;
  out.parent = before.parent;
  out.translation = before.translation + ratio * (after->translation - before.translation);
  out.rotation = before.rotation.slerp(ratio, after->rotation);
  return Status::kOk;
}

}  // namespace tf2
