#include "bowlmask/geometry/reference_axes.h"

namespace nuvexia::perception::bowlmask {

Eigen::Vector3d kUpAxis(0.0, 0.0, 1.0);
Eigen::Vector3d kInAxis(-1.0, 0.0, 0.0);

}  // namespace nuvexia::perception::bowlmask
