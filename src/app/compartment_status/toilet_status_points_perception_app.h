// Records and free helpers of the compartment status service (the lidar
// hinge-angle service inside PerceptionApp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <Eigen/Core>
#include <sensor_msgs/msg/joint_state.hpp>

#include "toilet_status_points/records.h"
#include "toilet_status_points_perception_app_wait.h"

namespace nuvexia::perception {

// Contact state of the current task.
enum TouchState : int32_t { GO_TO_TOUCH = 0, IN_TOUCH = 1, AWAY_FROM_TOUCH = 2 };

// Verdict of one state-machine step.
struct ToiletSmResult {
  std::string status;  // "IN_PROGRESS", "COMPLETE" or "FAILURE"
  bool retry_now = false;
  bool need_check = false;
  bool pass_now = false;
};

// One-slot queue between a subscription callback and the request handler:
// a push beyond max_size drops the oldest message.
template <class Msg>
struct LatestMessageQueue {
  std::deque<std::shared_ptr<const Msg>> messages;
  std::mutex mutex;
  std::condition_variable cond;
  size_t max_size = 1;

  void Push(std::shared_ptr<const Msg> msg) {
    std::lock_guard<std::mutex> lock(mutex);
    if (messages.size() >= max_size && !messages.empty()) messages.pop_front();
    messages.push_back(std::move(msg));
    cond.notify_one();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    messages.clear();
  }
  // Takes the oldest message into `out`, waiting up to `wait` for one.
  bool Take(Msg& out, std::chrono::milliseconds wait) {
    std::shared_ptr<const Msg> msg;
    {
      std::unique_lock<std::mutex> lock(mutex);
      const auto deadline = std::chrono::steady_clock::now() + wait;
      if (!cond.wait_until(lock, deadline, [this] { return !messages.empty(); })) return false;
      msg = std::move(messages.front());
      messages.pop_front();
    }
    out = *msg;
    return true;
  }
};

using toilet_status_points::HingeInfo;

// Handle position with the part at `angle_deg` (the stored handle is at
// min_angle_deg). Always true.
bool CalcHandlePointAtAngle(const HingeInfo& hinge, float angle_deg, Eigen::Vector3f& out);

// Angle of `point` about the hinge (degrees), on the scale of the part's
// plane angle: axis_ref1 points at the part lying at min_angle_deg, so that
// direction is min_angle_deg, not 0. NaN for a short hinge direction or a
// point on the axis.
float HingeAngleOfPoint(const HingeInfo& hinge, const Eigen::Vector3f& point);

// Whether the TCP is within `near_dist` of the handle turned to the TCP's own
// angle about the hinge, whatever that angle.
bool IsTcpOnHandle(const HingeInfo& hinge, bool hinge_ok, bool tcp_ok, const Eigen::Vector3f& tcp,
                   float near_dist);
// IsTcpOnHandle, with the TCP's angle lying in the range shrunk by `margin_deg`.
bool IsTcpNearHandle(const HingeInfo& hinge, bool hinge_ok, bool tcp_ok, const Eigen::Vector3f& tcp,
                     float near_dist, float margin_deg);

// Input record folder: base/<local %Y%m%d_%H%M%S>_<ms>, "_1", "_2", ...
// appended when taken. False (ERROR line) when it cannot be created.
bool CreateTimestampFolder(const std::string& base, std::string& folder);
// Writes folder/joint_state.yaml: "names" and "positions".
void WriteJointStateYaml(const std::string& folder, const sensor_msgs::msg::JointState& joints);

}  // namespace nuvexia::perception
