#include "toilet_status_points/plane_step.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "logger/logger.h"
#include "toilet_status_points/axis_plane_solver.h"
#include "toilet_status_points/hinge_geometry.h"
#include "toilet_status_points/toilet_status_points.h"

namespace nuvexia::perception::toilet_status_points {

namespace {
// The angle read back from the solver's normal differs from the solver's own
// angle (which lies inside the range) by float round-off only; a part at a
// range end must not be refused for that.
constexpr float kRangeRoundOffDeg = 1e-3f;
}  // namespace

float ProcessPlaneNormal(const Eigen::Vector4f& coeffs, Eigen::Vector3f& normal) {
  normal = coeffs.head<3>();
  const float sq = normal.squaredNorm();
  if (sq > 0.0f) normal /= std::sqrt(sq);
  if (normal.z() < 0.0f) normal = -normal;
  const float angle = std::acos(std::clamp(normal.z(), -1.0f, 1.0f));
  LOG_INFO("平面法向量与Z轴夹角：%.2f 度（%.2f 弧度）", RadToDeg(angle), angle);
  return angle;
}

bool SignedAngleAroundAxis(const Eigen::Vector3f& up, const Eigen::Vector3f& normal,
                           const Eigen::Vector3f& axis, float& angle_deg) {
  Eigen::Vector3f u = up - up.dot(axis) * axis;
  Eigen::Vector3f m = normal - normal.dot(axis) * axis;
  if (u.norm() < 1e-6f || m.norm() < 1e-6f) return false;
  u.normalize();
  m.normalize();
  angle_deg = RadToDeg(std::atan2(axis.dot(u.cross(m)), u.dot(m)));
  return true;
}

bool ComputePlaneRect(const Eigen::Vector3f& normal, float d, const std::vector<int>& inliers,
                      const Cloud& cloud, const Eigen::Vector3f& hinge_point,
                      const Eigen::Vector3f& hinge_n, PlaneRect& rect) {
  const Eigen::Vector3f h = hinge_n;
  Eigen::Vector3f v = normal.cross(h);
  if (v.squaredNorm() > 0.0f) v.normalize();
  const Eigen::Vector3f c0 = hinge_point - (normal.dot(hinge_point) + d) * normal;
  float s_min = std::numeric_limits<float>::max();
  float s_max = -std::numeric_limits<float>::max();
  float t_min = s_min;
  float t_max = s_max;
  for (int i : inliers) {
    const Eigen::Vector3f p = cloud.points[i].getVector3fMap();
    const Eigen::Vector3f w = p - (normal.dot(p) + d) * normal - c0;
    const float s = w.dot(h);
    const float t = w.dot(v);
    s_min = std::min(s_min, s);
    s_max = std::max(s_max, s);
    t_min = std::min(t_min, t);
    t_max = std::max(t_max, t);
  }
  if (!(s_min < s_max && t_min < t_max)) return false;
  rect.center = c0 + h * (s_min + s_max) / 2.0f + v * (t_min + t_max) / 2.0f;
  rect.u = h;
  rect.v = v;
  rect.half_u = (s_max - s_min) / 2.0f;
  rect.half_v = (t_max - t_min) / 2.0f;
  rect.valid = true;
  return true;
}

bool ToiletStatusPoints::GetMaxPlane(const CloudConstPtr& cloud, const Eigen::Vector3f& origin,
                                     PlaneStepResult& result) const {
  const PlaneConstraint& pc = plane_constraint;
  if (!cloud || cloud->size() < 3) {
    LOG_ERROR("cloud size too small for ransac: %zu", cloud ? cloud->size() : size_t{0});
    return false;
  }
  if (!pc.valid) {
    LOG_ERROR("plane constraint invalid for axis-constrained optimization");
    return false;
  }
  Eigen::Vector3f axis = pc.axis_left - pc.axis_right;
  if (axis.norm() < 1e-6f) {
    LOG_ERROR("axis points are too close, cannot build hinge axis");
    return false;
  }
  axis /= axis.norm();

  AxisPlaneSolverParams p;
  p.inlier_dist = kPlaneInlierDist;
  p.axis_dir = axis;
  p.axis_point = pc.axis_left;
  p.up_axis = pc.up_axis;
  p.min_angle_deg = pc.min_angle_deg;
  p.max_angle_deg = pc.max_angle_deg;
  p.save_debug = config.save_debug;
  p.save_path = config.save_path;
  p.ref_area = part_projected_area;
  p.min_area_ratio = config.min_plane_area_ratio;
  p.occlusion_check = config.occlusion_check_enable;
  p.occlusion_invalid_ratio = config.occlusion_invalid_ratio;
  p.occlusion_depth_margin = config.occlusion_depth_margin_m;
  p.az_res_deg = config.occlusion_az_res_deg;
  p.el_res_deg = config.occlusion_el_res_deg;
  p.depth_min_range = config.occlusion_min_range_m;
  p.depth_max_range = config.occlusion_max_range_m;
  p.part_cloud = flat_part.get();
  p.observed_cloud = cloud.get();
  p.sensor_origin = origin;
  p.angle_lut = angle_lut.empty() ? nullptr : &angle_lut;
  p.lut_step_deg = lut_step_deg;
  p.lut_start_deg = lut_start_deg;
  if (!depth_map_cache.empty()) {
    p.depth_maps = &depth_map_cache;
    p.depth_map_counts = &depth_map_counts;
  }

  Eigen::Vector4f coeffs(0.0f, 0.0f, 1.0f, 0.0f);
  std::vector<int> inliers;
  float best_angle = std::numeric_limits<float>::quiet_NaN();
  if (!SolveAxisConstrainedPlane(cloud, p, coeffs, inliers, best_angle)) {
    LOG_ERROR("axis constrained plane optimization failed");
    return false;
  }
  LOG_INFO("plane optimization best angle: %.3f deg", best_angle);
  if (inliers.empty()) {
    LOG_ERROR("plane segmentation failed: invalid inliers or coefficients");
    return false;
  }
  // The solver's normal keeps its orientation through the whole angle range;
  // the signed angle is taken from it. The z-up copy serves the hinge
  // distance, the rectangle and the +Z log.
  Eigen::Vector3f solver_normal = coeffs.head<3>();
  if (solver_normal.norm() < 1e-6f) {
    LOG_ERROR("plane normal is invalid");
    return false;
  }
  solver_normal /= solver_normal.norm();
  Eigen::Vector3f n = solver_normal;
  float d = coeffs[3];
  if (n.z() < 0.0f) {
    n = -n;
    d = -d;
  }
  const float left = std::abs(n.dot(pc.axis_left) + d);
  const float right = std::abs(n.dot(pc.axis_right) + d);
  if (left > pc.axis_plane_max_dist || right > pc.axis_plane_max_dist) {
    LOG_ERROR("plane too far from hinge axis line, left_dist=%.4f right_dist=%.4f limit=%.4f", left,
              right, pc.axis_plane_max_dist);
    return false;
  }
  float angle = 0.0f;
  if (!SignedAngleAroundAxis(pc.up_axis, solver_normal, axis, angle)) {
    LOG_ERROR("failed to compute signed angle around hinge axis");
    return false;
  }
  if (angle < pc.min_angle_deg - kRangeRoundOffDeg ||
      angle > pc.max_angle_deg + kRangeRoundOffDeg) {
    LOG_ERROR("signed angle %.3f deg out of range [%.3f, %.3f]", angle, pc.min_angle_deg,
              pc.max_angle_deg);
    return false;
  }
  angle = std::clamp(angle, pc.min_angle_deg, pc.max_angle_deg);
  result.angle_to_z_rad = ProcessPlaneNormal(coeffs, result.normal);
  result.d = d;
  result.inliers = std::move(inliers);
  result.signed_angle_deg = angle;
  return true;
}

}  // namespace nuvexia::perception::toilet_status_points
