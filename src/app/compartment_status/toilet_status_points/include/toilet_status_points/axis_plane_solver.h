// Plane through a known hinge line: an exhaustive search over the hinge
// angle in 0.25 degree steps, scored by inliers, with an area gate and an
// occlusion gate on each candidate that would become the best.
#pragma once

#include <string>
#include <vector>

#include <Eigen/Core>

#include "toilet_status_points/cloud_utils.h"

namespace nuvexia::perception::toilet_status_points {

struct AxisPlaneSolverParams {
  float inlier_dist = 0.02f;                            // metres
  Eigen::Vector3f axis_dir = Eigen::Vector3f::UnitX();  // unit hinge direction
  Eigen::Vector3f axis_point = Eigen::Vector3f::Zero();
  Eigen::Vector3f up_axis = Eigen::Vector3f::UnitZ();
  float min_angle_deg = -10.0f;
  float max_angle_deg = 100.0f;
  bool save_debug = false;
  std::string save_path;  // empty: no debug files
  float ref_area = 0.0f;  // m², projected area of the part; 0 turns the area gate off
  float min_area_ratio = 0.4f;
  bool occlusion_check = false;
  float occlusion_invalid_ratio = 0.3f;
  float occlusion_depth_margin = 0.02f;  // metres
  float az_res_deg = 0.5f;
  float el_res_deg = 0.5f;
  float depth_min_range = 0.05f;
  float depth_max_range = 8.0f;
  const Cloud* part_cloud = nullptr;      // part at min_angle_deg
  const Cloud* observed_cloud = nullptr;  // points of the observed depth map
  Eigen::Vector3f sensor_origin = Eigen::Vector3f::Zero();
  const AngleLut* angle_lut = nullptr;  // null when empty
  float lut_step_deg = 0.25f;
  float lut_start_deg = 0.0f;
  const std::vector<DepthMap>* depth_maps = nullptr;  // null when empty
  const std::vector<int32_t>* depth_map_counts = nullptr;
};

// What the search did; for logs and tests.
struct AxisPlaneSolverStats {
  int area_rejected = 0;
  int occlusion_rejected = 0;
  int score_skipped = 0;
  int visited = 0;
};

// The plane at hinge angle a has the normal m(a) = cos a u0 + sin a w, with
// u0 the up axis freed of its hinge part and w = axis_dir x u0, so angle 0 is
// the part lying with its normal up and angles grow by the right-hand rule
// about axis_dir. On acceptance writes `coeffs` (unit m(a), -m(a).axis_point),
// the inlier indices into `cloud` and `best_angle_deg`. True when an angle
// was accepted with inliers and, with the area gate on, enough area.
bool SolveAxisConstrainedPlane(const CloudConstPtr& cloud, const AxisPlaneSolverParams& params,
                               Eigen::Vector4f& coeffs, std::vector<int>& inliers,
                               float& best_angle_deg, AxisPlaneSolverStats* stats = nullptr);

}  // namespace nuvexia::perception::toilet_status_points
