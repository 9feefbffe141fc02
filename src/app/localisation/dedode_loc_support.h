// Pieces of the localisation service shared by its handlers: the flow scope
// and pose entries of the answers.
#pragma once

#include <yaml-cpp/yaml.h>

#include <Eigen/Geometry>
#include <memory>
#include <optional>
#include <string>

#include <rclcpp/rclcpp.hpp>

#include "flow_trace/flow_trace.h"

namespace nuvexia::perception {

// Opens a request's diagnostic flow and closes it exactly once when the scope
// is left, also by an exception.
class FlowTraceGuard {
 public:
  FlowTraceGuard(quorvane::trace::FlowTrace* trace, const std::string& flow)
      : trace_(trace), flow_(flow) {
    trace_->ResetFlow(flow_);
  }
  ~FlowTraceGuard() { trace_->CheckFlow(flow_); }
  FlowTraceGuard(const FlowTraceGuard&) = delete;
  FlowTraceGuard& operator=(const FlowTraceGuard&) = delete;

 private:
  quorvane::trace::FlowTrace* trace_;
  std::string flow_;
};

namespace loc_detail {

// {rotation [w,x,y,z], translation [x,y,z], description}.
template <class Scalar>
YAML::Node PoseEntry(const Eigen::Quaternion<Scalar>& q, const Eigen::Matrix<Scalar, 3, 1>& t) {
  YAML::Node entry;
  entry["rotation"] = std::vector<Scalar>{q.w(), q.x(), q.y(), q.z()};
  entry["translation"] = std::vector<Scalar>{t.x(), t.y(), t.z()};
  entry["description"] = "rotation = {w, x, y, z}, translation = {x, y, z}";
  return entry;
}

// The rigid transform of a quaternion and a translation as a 4x4 matrix.
Eigen::Matrix4d PoseMatrix(const Eigen::Quaterniond& q, const Eigen::Vector3d& t);

// A quaternion scaled to unit length; empty when its norm is below 1e-6 or
// not finite, so it names no rotation.
std::optional<Eigen::Quaterniond> UnitQuaternion(double w, double x, double y, double z);

// Whether the remote localiser may be reached at `url`: https (certificates
// checked) to any host, or plain http only to a loopback host. False with the
// reason otherwise; nothing is connected.
bool LocUrlAllowed(const std::string& url, std::string& reason);

}  // namespace loc_detail
}  // namespace nuvexia::perception
