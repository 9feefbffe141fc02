// URDF poses as Eigen transforms.
#pragma once

#include <Eigen/Geometry>
#include <urdf_model/pose.h>

namespace nuvexia::perception::toilet_status_points {

// Translation from the position, rotation from the quaternion (x, y, z, w).
inline Eigen::Isometry3d UrdfPoseToIsometry(const urdf::Pose& pose) {
  const urdf::Rotation& r = pose.rotation;
  Eigen::Isometry3d out = Eigen::Isometry3d::Identity();
  out.translation() = Eigen::Vector3d(pose.position.x, pose.position.y, pose.position.z);
  out.linear() = Eigen::Quaterniond(r.w, r.x, r.y, r.z).toRotationMatrix();
  return out;
}

}  // namespace nuvexia::perception::toilet_status_points
