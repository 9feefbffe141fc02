#include "tf2/buffer_core.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "time_cache.h"

namespace tf2 {

namespace {

// Longer chains than this can only come from a loop in the tree.
constexpr size_t kMaxChainLength = 1000;

struct Rigid {
  Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();

  // (this * other)(p) = this(other(p))
  Rigid operator*(const Rigid& other) const {
    return {rotation * other.rotation, rotation * other.translation + translation};
  }
  Rigid inverse() const {
    const Eigen::Quaterniond inv = rotation.conjugate();
    return {inv, -(inv * translation)};
  }
};

// One step up the tree from `frame`: its link at the requested time.
struct ChainStep {
  uint32_t frame = 0;
  // kEmpty: the frame is a root, or its link was cleared (has_cache)
  TimeCache::Status status = TimeCache::Status::kEmpty;
  bool has_cache = false;
  TransformSample link;
  TimePoint bound;
};

builtin_interfaces::msg::Time toMsg(TimePoint t) {
  const int64_t ns = t.time_since_epoch().count();
  builtin_interfaces::msg::Time out;
  int64_t sec = ns / 1000000000;
  int64_t rem = ns % 1000000000;
  if (rem < 0) {
    rem += 1000000000;
    --sec;
  }
  out.sec = static_cast<int32_t>(sec);
  out.nanosec = static_cast<uint32_t>(rem);
  return out;
}

TimePoint fromMsg(const builtin_interfaces::msg::Time& t) {
  return TimePoint(Duration(static_cast<int64_t>(t.sec) * 1000000000 + t.nanosec));
}

geometry_msgs::msg::TransformStamped toMessage(const Rigid& r, const std::string& target,
                                               const std::string& source, TimePoint stamp) {
  geometry_msgs::msg::TransformStamped out;
  out.header.frame_id = target;
  out.header.stamp = toMsg(stamp);
  out.child_frame_id = source;
  out.transform.translation.x = r.translation.x();
  out.transform.translation.y = r.translation.y();
  out.transform.translation.z = r.translation.z();
  out.transform.rotation.x = r.rotation.x();
  out.transform.rotation.y = r.rotation.y();
  out.transform.rotation.z = r.rotation.z();
  out.transform.rotation.w = r.rotation.w();
  return out;
}

Rigid fromMessage(const geometry_msgs::msg::TransformStamped& t) {
  return {Eigen::Quaterniond(t.transform.rotation.w, t.transform.rotation.x, t.transform.rotation.y,
                             t.transform.rotation.z),
          Eigen::Vector3d(t.transform.translation.x, t.transform.translation.y,
                          t.transform.translation.z)};
}

}  // namespace

std::string displayTimePoint(const TimePoint& t) {
  const auto m = toMsg(t);
  char buf[48];
  std::snprintf(buf, sizeof(buf), "%d.%09u", m.sec, m.nanosec);
  return buf;
}

BufferCore::BufferCore(Duration cache_time) : cache_time_(cache_time) {
  frame_names_.emplace_back();  // id 0: no frame
  caches_.emplace_back();
  authorities_.emplace_back();
}

BufferCore::~BufferCore() = default;

uint32_t BufferCore::frameId(const std::string& name) const {
  auto it = frame_ids_.find(name);
  return it == frame_ids_.end() ? 0 : it->second;
}

uint32_t BufferCore::lookupOrInsertFrame(const std::string& name) {
  uint32_t id = frameId(name);
  if (id == 0) {
    id = static_cast<uint32_t>(frame_names_.size());
    frame_ids_.emplace(name, id);
    frame_names_.push_back(name);
    caches_.emplace_back();
    authorities_.emplace_back();
  }
  return id;
}

namespace {

// A leading '/' (a tf1 habit) names the same frame without it.
std::string stripSlash(const std::string& frame_id) {
  return !frame_id.empty() && frame_id[0] == '/' ? frame_id.substr(1) : frame_id;
}

// tf2's tolerance on the squared norm of a stored rotation; what passes is
// normalised before it is stored.
constexpr double kQuaternionTolerance = 1e-2;

}  // namespace

bool BufferCore::setTransform(const geometry_msgs::msg::TransformStamped& transform,
                              const std::string& authority, bool is_static) {
  const std::string parent = stripSlash(transform.header.frame_id);
  const std::string child = stripSlash(transform.child_frame_id);
  if (parent.empty() || child.empty() || parent == child) {
    return false;
  }
  const auto& tr = transform.transform.translation;
  const auto& q = transform.transform.rotation;
  for (double v : {tr.x, tr.y, tr.z, q.x, q.y, q.z, q.w}) {
    if (!std::isfinite(v)) {
      return false;
    }
  }
  const double norm2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  if (!(std::fabs(norm2 - 1.0) < kQuaternionTolerance)) {
    return false;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t child_id = lookupOrInsertFrame(child);
  TransformSample sample;
  sample.stamp = fromMsg(transform.header.stamp);
  sample.parent = lookupOrInsertFrame(parent);
  sample.translation = Eigen::Vector3d(tr.x, tr.y, tr.z);
  sample.rotation = Eigen::Quaterniond(q.w, q.x, q.y, q.z).normalized();

  auto& cache = caches_[child_id];
  if (!cache || cache->isStatic() != is_static) {
    // A frame changes between static and dynamic only by being republished
    // the other way; the newest kind wins.
    cache = std::make_unique<TimeCache>(cache_time_, is_static);
  }
  if (!cache->insert(sample)) {
    return false;
  }
  authorities_[child_id] = authority;
  return true;
}

void BufferCore::validateFrame(const std::string& name, const char* argument) const {
  if (name.empty()) {
    throw InvalidArgumentException(
        std::string("Invalid argument \"\" passed to lookupTransform argument ") + argument +
        " - in tf2 frame_ids cannot be empty");
  }
  if (name[0] == '/') {
    throw InvalidArgumentException("Invalid argument \"" + name +
                                   "\" passed to lookupTransform argument " + argument +
                                   " - in tf2 frame_ids cannot start with a '/' like: ");
  }
  if (frameId(name) == 0) {
    throw LookupException("\"" + name + "\" passed to lookupTransform argument " + argument +
                          " does not exist. ");
  }
}

namespace {

// Walks from `frame` to its root at `time`, stopping after a link that has
// no data at that time (the chain cannot be followed further).
template <class Caches>
std::vector<ChainStep> walkUp(const Caches& caches, uint32_t frame, TimePoint time) {
  std::vector<ChainStep> chain;
  while (true) {
    if (chain.size() > kMaxChainLength) {
      throw LookupException("The tf tree is invalid because it contains a loop.");
    }
    ChainStep step;
    step.frame = frame;
    const auto& cache = caches[frame];
    if (cache) {
      step.has_cache = true;
      step.status = cache->sample(time, step.link, &step.bound);
    }
    chain.push_back(step);
    if (step.status != TimeCache::Status::kOk) {
      return chain;
    }
    frame = step.link.parent;
  }
}

// Index in `chain` of `frame`, or -1.
long indexOf(const std::vector<ChainStep>& chain, uint32_t frame) {
  for (size_t i = 0; i < chain.size(); ++i) {
    if (chain[i].frame == frame) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace

TimePoint BufferCore::latestCommonTime(uint32_t target, uint32_t source) const {
  if (target == source) {
    const auto& cache = caches_[source];
    return cache && !cache->empty() && !cache->isStatic() ? cache->newest().stamp : TimePointZero;
  }
  // Follow each frame's newest link; the common time is the oldest of the
  // newest stamps of the dynamic links below the common ancestor.
  const auto src = walkUp(caches_, source, TimePointZero);
  const auto tgt = walkUp(caches_, target, TimePointZero);
  long common_in_src = -1;
  size_t common_in_tgt = 0;
  for (; common_in_tgt < tgt.size(); ++common_in_tgt) {
    common_in_src = indexOf(src, tgt[common_in_tgt].frame);
    if (common_in_src >= 0) break;
  }
  if (common_in_src < 0) {
    throw ConnectivityException("Could not find a connection between '" + frame_names_[target] +
                                "' and '" + frame_names_[source] +
                                "' because they are not part of the same tree. Tf has two or more "
                                "unconnected trees.");
  }
  TimePoint common = TimePoint::max();
  bool any_dynamic = false;
  auto take = [&](const std::vector<ChainStep>& chain, size_t end) {
    for (size_t i = 0; i < end; ++i) {
      if (!caches_[chain[i].frame]->isStatic()) {
        common = std::min(common, chain[i].link.stamp);
        any_dynamic = true;
      }
    }
  };
  take(src, static_cast<size_t>(common_in_src));
  take(tgt, common_in_tgt);
  return any_dynamic ? common : TimePointZero;
}

geometry_msgs::msg::TransformStamped BufferCore::lookupLocked(const std::string& target,
                                                              const std::string& source,
                                                              const TimePoint& time) const {
  if (target == source) {
    // Identity even for a frame the buffer has never seen, as in tf2.
    const uint32_t id = frameId(target);
    const TimePoint at = time == TimePointZero && id != 0 ? latestCommonTime(id, id) : time;
    return toMessage(Rigid{}, target, source, at);
  }
  validateFrame(target, "target_frame");
  validateFrame(source, "source_frame");
  const uint32_t target_id = frameId(target);
  const uint32_t source_id = frameId(source);
  const TimePoint at = time == TimePointZero ? latestCommonTime(target_id, source_id) : time;

  const auto src = walkUp(caches_, source_id, at);
  const auto tgt = walkUp(caches_, target_id, at);
  long common_in_src = -1;
  size_t common_in_tgt = 0;
  for (; common_in_tgt < tgt.size(); ++common_in_tgt) {
    common_in_src = indexOf(src, tgt[common_in_tgt].frame);
    if (common_in_src >= 0) break;
  }

  auto extrapolation = [&](const ChainStep& step) {
    std::ostringstream msg;
    if (step.status == TimeCache::Status::kEmpty) {
      msg << "Lookup would require extrapolation: frame [" << frame_names_[step.frame]
          << "] holds no data at time " << displayTimePoint(at)
          << ", when looking up transform from frame [" << source << "] to frame [" << target
          << "]";
      return ExtrapolationException(msg.str());
    }
    const bool future = step.status == TimeCache::Status::kFuture;
    msg << "Lookup would require extrapolation into the " << (future ? "future" : "past")
        << ".  Requested time " << displayTimePoint(at) << " but the "
        << (future ? "latest" : "earliest") << " data is at time " << displayTimePoint(step.bound)
        << ", when looking up transform from frame [" << source << "] to frame [" << target << "]";
    return ExtrapolationException(msg.str());
  };
  // A cleared link has no data at any time: like tf2, an extrapolation.
  auto failed = [](const ChainStep& s) {
    return s.status == TimeCache::Status::kPast || s.status == TimeCache::Status::kFuture ||
           (s.status == TimeCache::Status::kEmpty && s.has_cache);
  };

  if (common_in_src < 0) {
    if (failed(src.back())) throw extrapolation(src.back());
    if (failed(tgt.back())) throw extrapolation(tgt.back());
    throw ConnectivityException("Could not find a connection between '" + target + "' and '" +
                                source +
                                "' because they are not part of the same tree. Tf has two or more "
                                "unconnected trees.");
  }

  // common <- source and common <- target, composed from the links below
  // the common ancestor only.
  auto compose = [&](const std::vector<ChainStep>& chain, size_t end) {
    Rigid acc;
    for (size_t i = 0; i < end; ++i) {
      if (failed(chain[i])) throw extrapolation(chain[i]);
      acc = Rigid{chain[i].link.rotation, chain[i].link.translation} * acc;
    }
    return acc;
  };
  const Rigid common_from_source = compose(src, static_cast<size_t>(common_in_src));
  const Rigid common_from_target = compose(tgt, common_in_tgt);
  return toMessage(common_from_target.inverse() * common_from_source, target, source, at);
}

geometry_msgs::msg::TransformStamped BufferCore::lookupTransform(const std::string& target_frame,
                                                                 const std::string& source_frame,
                                                                 const TimePoint& time) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lookupLocked(target_frame, source_frame, time);
}

geometry_msgs::msg::TransformStamped BufferCore::lookupTransform(
    const std::string& target_frame, const TimePoint& target_time, const std::string& source_frame,
    const TimePoint& source_time, const std::string& fixed_frame) const {
  std::lock_guard<std::mutex> lock(mutex_);
  validateFrame(target_frame, "target_frame");
  validateFrame(source_frame, "source_frame");
  validateFrame(fixed_frame, "fixed_frame");
  const auto fixed_from_source = lookupLocked(fixed_frame, source_frame, source_time);
  const auto target_from_fixed = lookupLocked(target_frame, fixed_frame, target_time);
  const Rigid r = fromMessage(target_from_fixed) * fromMessage(fixed_from_source);
  return toMessage(r, target_frame, source_frame, fromMsg(target_from_fixed.header.stamp));
}

bool BufferCore::canTransform(const std::string& target_frame, const std::string& source_frame,
                              const TimePoint& time, std::string* error_msg) const {
  try {
    lookupTransform(target_frame, source_frame, time);
    return true;
  } catch (const TransformException& e) {
    if (error_msg) *error_msg = e.what();
    return false;
  }
}

void BufferCore::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& cache : caches_) {
    if (cache && !cache->isStatic()) cache->clear();
  }
}

bool BufferCore::_frameExists(const std::string& frame_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frameId(frame_id) != 0;
}

std::vector<std::string> BufferCore::getAllFrameNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<std::string>(frame_names_.begin() + 1, frame_names_.end());
}

std::string BufferCore::allFramesAsString() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream out;
  for (size_t id = 1; id < caches_.size(); ++id) {
    const auto& cache = caches_[id];
    if (!cache || cache->empty()) continue;
    out << "Frame " << frame_names_[id] << " exists with parent "
        << frame_names_[cache->newest().parent] << ".\n";
  }
  return out.str();
}

}  // namespace tf2
