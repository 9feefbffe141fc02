#include "dedode_loc_support.h"

#include <cmath>

namespace nuvexia::perception::loc_detail {

Eigen::Matrix4d PoseMatrix(const Eigen::Quaterniond& q, const Eigen::Vector3d& t) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.block<3, 3>(0, 0) = q.toRotationMatrix();
  m.block<3, 1>(0, 3) = t;
  return m;
}

std::optional<Eigen::Quaterniond> UnitQuaternion(double w, double x, double y, double z) {
  const Eigen::Quaterniond q(w, x, y, z);
  const double norm = q.norm();
  if (!std::isfinite(norm) || norm < 1e-6) return std::nullopt;
  return q.normalized();
}

}  // namespace nuvexia::perception::loc_detail
