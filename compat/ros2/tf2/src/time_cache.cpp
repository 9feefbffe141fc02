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
  // A repeated stamp is kept after the earlier sample, as the newer one:
  // lookups at that stamp and interpolation from it to a later stamp see
  // the newest, interpolation from an earlier stamp towards it and a lookup
  // at the oldest stamp the first (that is how tf2's own cache orders them).
  // Samples between the first and the newest of one stamp are never seen,
  // so one stamp holds two at most and a sender repeating a stamp cannot
  // grow the cache.
  auto it = std::upper_bound(samples_.begin(), samples_.end(), sample.stamp,
                             [](TimePoint t, const TransformSample& s) { return t < s.stamp; });
  const auto held = it - samples_.begin();
  if (held >= 2 && (it - 1)->stamp == sample.stamp && (it - 2)->stamp == sample.stamp) {
    *(it - 1) = sample;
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
  if (time == samples_.front().stamp) {
    out = samples_.front();
    return Status::kOk;
  }
  // The newest sample at or before `time` and the one after it.
  auto after = std::upper_bound(samples_.begin(), samples_.end(), time,
                                [](TimePoint t, const TransformSample& s) { return t < s.stamp; });
  if (after == samples_.end()) {
    out = samples_.back();
    return Status::kOk;
  }
  const TransformSample& before = *(after - 1);
  if (before.stamp == time) {
    out = before;
    return Status::kOk;
  }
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
