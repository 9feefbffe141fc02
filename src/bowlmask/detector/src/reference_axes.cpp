#include "bowlmask/reference_axes.h"

#include "segmentation/geometry/local_frame.h"
#include "segmentation/geometry/plane.h"

namespace nuvexia::perception::bowlmask {

Eigen::Vector3d kUpAxis(0.0, 0.0, 1.0);
Eigen::Vector3d kInAxis(-1.0, 0.0, 0.0);

Eigen::Vector3d AdjustNormalDirection(const Eigen::Vector3d& normal) {
  return segmentation::AdjustNormalDirection(normal, kUpAxis, kInAxis);
}

double ComputeSignedDeg(const Eigen::Vector3d& normal) {
  return segmentation::ComputeSignedDeg(normal, kUpAxis, kInAxis);
}

}  // namespace nuvexia::perception::bowlmask
