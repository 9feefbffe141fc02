// A time-stamped tree of coordinate frames. Each frame has at most one
// parent at a time; the link from a frame to its parent is kept as a short
// history of stamped transforms (or one static transform valid at all times).
// Lookups chain the links through the frames' common ancestor and interpolate
// each link at the requested time. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "tf2/exceptions.h"
#include "tf2/time.h"

namespace tf2 {

static constexpr Duration BUFFER_CORE_DEFAULT_CACHE_TIME = std::chrono::seconds(10);

class TimeCache;

class BufferCore {
 public:
  explicit BufferCore(Duration cache_time = BUFFER_CORE_DEFAULT_CACHE_TIME);
  virtual ~BufferCore();

  BufferCore(const BufferCore&) = delete;
  BufferCore& operator=(const BufferCore&) = delete;

  // Stores one link; a leading '/' of a frame id is dropped and the rotation
  // normalised. Returns false (and stores nothing) for a malformed
  // transform: empty or equal frame ids, non-finite values or a quaternion
  // whose squared norm is 1e-2 or more away from 1. Data older than the
  // cache window is dropped and also gives false.
  virtual bool setTransform(const geometry_msgs::msg::TransformStamped& transform,
                            const std::string& authority, bool is_static = false);

  // The transform that maps coordinates of source_frame into target_frame at
  // `time` (TimePointZero: the latest time at which the whole chain has data).
  // A frame to itself is the identity, known frame or not. Throws
  // LookupException (unknown frame), ConnectivityException (no common tree
  // at the latest time) or ExtrapolationException (no data at `time`, also
  // for a link cleared by clear()).
  geometry_msgs::msg::TransformStamped lookupTransform(const std::string& target_frame,
                                                       const std::string& source_frame,
                                                       const TimePoint& time) const;

  // Source at source_time into target at target_time, through fixed_frame,
  // which is assumed not to move between the two times.
  geometry_msgs::msg::TransformStamped lookupTransform(const std::string& target_frame,
                                                       const TimePoint& target_time,
                                                       const std::string& source_frame,
                                                       const TimePoint& source_time,
                                                       const std::string& fixed_frame) const;

  bool canTransform(const std::string& target_frame, const std::string& source_frame,
                    const TimePoint& time, std::string* error_msg = nullptr) const;

  // Drops all dynamic data; static transforms and the frame names stay.
  void clear();

  bool _frameExists(const std::string& frame_id) const;
  std::vector<std::string> getAllFrameNames() const;
  // One line per frame: "Frame child exists with parent parent."
  std::string allFramesAsString() const;
  Duration getCacheLength() const { return cache_time_; }

 private:
  struct Link;  // parent id, translation and rotation of one frame at one time

  uint32_t frameId(const std::string& name) const;  // 0 when unknown
  uint32_t lookupOrInsertFrame(const std::string& name);
  void validateFrame(const std::string& name, const char* argument) const;
  TimePoint latestCommonTime(uint32_t target, uint32_t source) const;
  geometry_msgs::msg::TransformStamped lookupLocked(const std::string& target,
                                                    const std::string& source,
                                                    const TimePoint& time) const;

  const Duration cache_time_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, uint32_t> frame_ids_;
  std::vector<std::string> frame_names_;            // index = frame id; 0 is "no frame"
  std::vector<std::unique_ptr<TimeCache>> caches_;  // index = child frame id
  std::vector<std::string> authorities_;            // who last set each frame
};

}  // namespace tf2
