// Process-wide reference axes of the toilet detector.
//
// Every successful Bowlmask::DoInference overwrites both from the toilet pose
// of its base-frame record (the frame of the measured normals); the angle and
// normal functions read them. They are shared by
// every detector object in the process, so detector calls must not overlap.
#pragma once

#include <Eigen/Core>

namespace nuvexia::perception::bowlmask {

// The compartment's up direction; (0, 0, 1) until the first inference.
extern Eigen::Vector3d kUpAxis;
// The compartment's inward direction; (-1, 0, 0) until the first inference.
extern Eigen::Vector3d kInAxis;

}  // namespace nuvexia::perception::bowlmask
