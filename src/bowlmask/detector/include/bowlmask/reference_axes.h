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

// The shared geometry's operations on this detector's axes.
// Orients a plane normal by kUpAxis / kInAxis (see segmentation::AdjustNormalDirection).
Eigen::Vector3d AdjustNormalDirection(const Eigen::Vector3d& normal);
// Opening angle against kUpAxis, negative when the normal points against kInAxis.
double ComputeSignedDeg(const Eigen::Vector3d& normal);

}  // namespace nuvexia::perception::bowlmask
