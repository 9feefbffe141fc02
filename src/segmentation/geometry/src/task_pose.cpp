#include "segmentation/geometry/task_pose.h"

#include <cmath>
#include <stdexcept>

#include <Eigen/Geometry>
#include <Eigen/QR>

#include "logger/logger.h"
#include "normalised.h"

namespace nuvexia::perception::segmentation {

namespace {

const char* const KOpenLid = "open_lid";
const char* const KCloseLid = "close_lid";
const char* const KOpenSeat = "open_seat";
const char* const KCloseSeat = "close_seat";

}  // namespace

namespace {

Eigen::Vector3d PlaneNormal(const ToiletPartPoseInfo& pose) {
  const Eigen::Vector3d& a = pose.axis_left_3d;
  return Normalised((pose.axis_right_3d - a).cross(pose.grasp_point_3d - a));
}

}  // namespace

bool IsTaskMatchingClass(const std::string& task, int class_id) {
  if (task == KOpenLid || task == KCloseLid) return class_id == 0;
  if (task == KOpenSeat || task == KCloseSeat) return class_id == 1;
  return false;
}

ToiletPartPoseInfo GetToiletPartPoseInfo(int fine_class_id, const ToiletInfo& info) {
  switch (fine_class_id) {
    case 0:
      return info.lid_front;
    case 1:
      return info.lid_back;
    case 2:
      return info.seat_front;
    case 3:
      return info.seat_back;
    default:
      throw std::runtime_error("Unknown class_id in GetToiletPartPoseInfo");
  }
}

ToiletPartPoseInfo GetGraspPointFromTask(const std::string& task, const ToiletInfo& info) {
  if (task == KOpenLid) return info.lid_back;
  if (task == KCloseLid) return info.lid_front;
  if (task == KOpenSeat) return info.seat_back;
  if (task == KCloseSeat) return info.seat_front;
  throw std::runtime_error("Unknown task_type: " + task);
}

std::pair<double, double> GetFrontBackAnglesFromTask(const std::string& task,
                                                     const ToiletInfo& info) {
  if (task.find("lid") != std::string::npos)
    return {info.lid_front.open_angle_deg, info.lid_back.open_angle_deg};
  if (task.find("seat") != std::string::npos)
    return {info.seat_front.open_angle_deg, info.seat_back.open_angle_deg};
  throw std::runtime_error("Task type must contain either 'lid' or 'seat'. Got: " + task);
}

double ClipAngleBetweenFrontBack(double angle, double front, double back) {
  const double lo = back < front ? back : front;
  const double hi = back > front ? back : front;
  if (angle < lo) return lo;
  if (angle > hi) return hi;
  return angle;
}

double GetOptimizedAngleFromTask(const std::string& task, const ToiletInfo& info, double angle) {
  const auto [front, back] = GetFrontBackAnglesFromTask(task, info);
  return ClipAngleBetweenFrontBack(angle, front, back);
}

Eigen::Vector3d ComputeLinePoint(const Eigen::Vector3d& point_a, const Eigen::Vector3d& normal_a,
                                 const Eigen::Vector3d& point_b, const Eigen::Vector3d& normal_b,
                                 const Eigen::Vector3d& direction) {
  Eigen::Matrix3d a;
  a.row(0) = normal_a.transpose();
  a.row(1) = normal_b.transpose();
  a.row(2) = direction.transpose();
  const Eigen::Vector3d b(normal_a.dot(point_a), normal_b.dot(point_b), 0.0);
  return a.colPivHouseholderQr().solve(b);
}

std::pair<Eigen::Vector3d, Eigen::Vector3d> ProjectBeforeAxisToRotationAxis(
    const ToiletPartPoseInfo& before, const ToiletPartPoseInfo& reference) {
  const Eigen::Vector3d nb = PlaneNormal(before);
  const Eigen::Vector3d nr = PlaneNormal(reference);
  Eigen::Vector3d d = nb.cross(nr);
  if (d.norm() < 1e-8) return {before.axis_left_3d, before.axis_right_3d};
  d = Normalised(d);
  const Eigen::Vector3d o =
      ComputeLinePoint(before.grasp_point_3d, nb, reference.grasp_point_3d, nr, d);
  auto project = [&](const Eigen::Vector3d& p) -> Eigen::Vector3d {
    return o + (p - o).dot(d) * d;
  };
  return {project(before.axis_left_3d), project(before.axis_right_3d)};
}

std::pair<Eigen::Vector3d, Eigen::Vector3d> calculateTransformedPose(
    const Eigen::Vector3d& point, const Eigen::Vector3d& direction, const Eigen::Vector3d& axis_a,
    const Eigen::Vector3d& axis_b, double angle) {
  const Eigen::Vector3d u = Normalised(axis_b - axis_a);
  const double theta = angle * 3.141592653589793 / 180.0;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const Eigen::Vector3d v = point - axis_a;
  const Eigen::Vector3d along = v.dot(u) * u;
  const Eigen::Vector3d w = v - along;
  const Eigen::Vector3d rotated_point = axis_a + along + c * w + s * u.cross(w);

  Eigen::Matrix3d k;
  k << 0.0, -u.z(), u.y(), u.z(), 0.0, -u.x(), -u.y(), u.x(), 0.0;
  const Eigen::Matrix3d rotation =
      c * Eigen::Matrix3d::Identity() + s * k + (1.0 - c) * (u * u.transpose());
  const Eigen::Vector3d rotated_dir = Normalised(rotation * Normalised(direction));
  LOG_INFO_FMT("初始法向量 = [{:.4f}, {:.4f}, {:.4f}]", direction.x(), direction.y(),
               direction.z());
  LOG_INFO_FMT("变换后法向量 = [{:.4f}, {:.4f}, {:.4f}]", rotated_dir.x(), rotated_dir.y(),
               rotated_dir.z());
  return {rotated_point, rotated_dir};
}

}  // namespace nuvexia::perception::segmentation
