#include "toilet_status_points/arm_model/mesh_cylinder.h"

#include <cmath>

namespace nuvexia::perception::toilet_status_points {

MeshCylinder EnclosingCylinder(const std::vector<Eigen::Vector3f>& vertices) {
  Eigen::Vector3f low = vertices.front();
  Eigen::Vector3f high = vertices.front();
  for (const Eigen::Vector3f& v : vertices) {
    low = low.cwiseMin(v);
    high = high.cwiseMax(v);
  }
  const Eigen::Vector3f e = high - low;
  const Eigen::Vector3f centre = (high + low) / 2.0f;
  const float half_pi = static_cast<float>(M_PI / 2);

  MeshCylinder cylinder;
  Eigen::Matrix3f rotation = Eigen::Matrix3f::Identity();
  if (e.x() >= e.y() && e.x() >= e.z()) {
    cylinder.radius = 0.5f * std::sqrt(e.y() * e.y() + e.z() * e.z());
    cylinder.length = e.x();
    rotation = Eigen::AngleAxisf(-half_pi, Eigen::Vector3f::UnitY()).toRotationMatrix();
  } else if (e.y() >= e.z()) {
    cylinder.radius = 0.5f * std::sqrt(e.x() * e.x() + e.z() * e.z());
    cylinder.length = e.y();
    rotation = Eigen::AngleAxisf(half_pi, Eigen::Vector3f::UnitX()).toRotationMatrix();
  } else {
    cylinder.radius = 0.5f * std::sqrt(e.x() * e.x() + e.y() * e.y());
    cylinder.length = e.z();
  }
  Eigen::Isometry3f pose = Eigen::Isometry3f::Identity();
  pose.translate(centre);
  pose.rotate(rotation);
  cylinder.pose = pose.cast<double>();
  return cylinder;
}

}  // namespace nuvexia::perception::toilet_status_points
