// Turning the solver's plane into the part's plane, its signed hinge angle
// and the bounding rectangle of its points.
#pragma once

#include <vector>

#include <Eigen/Core>

#include "toilet_status_points/cloud_utils.h"
#include "toilet_status_points/records.h"

namespace nuvexia::perception::toilet_status_points {

// Distance (metres) within which a point lies on the part's plane.
inline constexpr float kPlaneInlierDist = 0.02f;

struct PlaneStepResult {
  Eigen::Vector3f normal = Eigen::Vector3f::UnitZ();  // unit, z >= 0
  float d = 0.0f;                                     // normal . x + d = 0
  std::vector<int> inliers;                           // indices into the plane cloud
  float signed_angle_deg = 0.0f;                      // about the hinge, from the up axis
  float angle_to_z_rad = 0.0f;                        // of `normal`
};

// Unit normal of the coefficients turned to z >= 0, and its angle to +Z
// (radians). Logs the angle.
float ProcessPlaneNormal(const Eigen::Vector4f& coeffs, Eigen::Vector3f& normal);

// Signed rotation (degrees, -180..180) from `up` to `normal` about the unit
// `axis`, both freed of their axis parts first. False when either is
// (nearly) parallel to the axis.
bool SignedAngleAroundAxis(const Eigen::Vector3f& up, const Eigen::Vector3f& normal,
                           const Eigen::Vector3f& axis, float& angle_deg);

// Rectangle in the plane (normal, d), aligned with the hinge, bounding the
// inliers of `cloud`. False, rect untouched, when the inliers span no area.
bool ComputePlaneRect(const Eigen::Vector3f& normal, float d, const std::vector<int>& inliers,
                      const Cloud& cloud, const Eigen::Vector3f& hinge_point,
                      const Eigen::Vector3f& hinge_n, PlaneRect& rect);

}  // namespace nuvexia::perception::toilet_status_points
