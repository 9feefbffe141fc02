// Conversions between transform messages and Eigen.
#pragma once

#include <Eigen/Geometry>

#include "geometry_msgs/msg/transform_stamped.hpp"

namespace tf2 {

inline Eigen::Isometry3d transformToEigen(const geometry_msgs::msg::Transform& t) {
  Eigen::Isometry3d out = Eigen::Isometry3d::Identity();
  out.translate(Eigen::Vector3d(t.translation.x, t.translation.y, t.translation.z));
  out.rotate(Eigen::Quaterniond(t.rotation.w, t.rotation.x, t.rotation.y, t.rotation.z));
  return out;
}

inline Eigen::Isometry3d transformToEigen(const geometry_msgs::msg::TransformStamped& t) {
  return transformToEigen(t.transform);
}

inline geometry_msgs::msg::TransformStamped eigenToTransform(const Eigen::Isometry3d& iso) {
  geometry_msgs::msg::TransformStamped out;
  out.transform.translation.x = iso.translation().x();
  out.transform.translation.y = iso.translation().y();
  out.transform.translation.z = iso.translation().z();
  const Eigen::Quaterniond q(iso.rotation());
  out.transform.rotation.x = q.x();
  out.transform.rotation.y = q.y();
  out.transform.rotation.z = q.z();
  out.transform.rotation.w = q.w();
  return out;
}

}  // namespace tf2
