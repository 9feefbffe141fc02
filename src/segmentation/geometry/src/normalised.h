// Unit vector of v; v itself when it has no length (callers test for that).
#pragma once

#include <cmath>

#include <Eigen/Core>

namespace nuvexia::perception::segmentation {

inline Eigen::Vector3d Normalised(const Eigen::Vector3d& v) {
  const double n2 = v.squaredNorm();
  return n2 > 0.0 ? Eigen::Vector3d(v / std::sqrt(n2)) : v;
}

}  // namespace nuvexia::perception::segmentation
