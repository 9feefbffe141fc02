// When the moving part leaves no measurable points, the reason is usually
// that it rests at or near one of its state templates, so the static-scene
// removal took it away. The points around the hinge, aligned but not thinned
// and without the arm, then say at which angle it rests (hinge_evidence.h).
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "logger/logger.h"
#include "toilet_status_points/angle_units.h"
#include "toilet_status_points/hinge_evidence.h"
#include "toilet_status_points/toilet_status_points.h"

namespace nuvexia::perception::toilet_status_points {

namespace {

constexpr float kEvidenceArmMargin = 0.05f;
constexpr float kEvidenceBoxPad = 0.1f;

// Angle of `x` about the hinge from axis_ref1 (radians), with its radial
// part and foot on the axis.
float HingePolar(const ToiletStatusPoints& e, const Eigen::Vector3f& x, Eigen::Vector3f& radial,
                 Eigen::Vector3f& foot) {
  const Eigen::Vector3f d = x - e.hinge_axis_point;
  const float t = d.dot(e.hinge_axis_n);
  radial = d - t * e.hinge_axis_n;
  foot = e.hinge_axis_point + t * e.hinge_axis_n;
  return std::atan2(radial.dot(e.axis_ref2), radial.dot(e.axis_ref1));
}

// Typical distance between neighbouring points of `part` (median over a
// sample): how far a point on the part may land from the nearest one.
float PartSpacing(const ToiletStatusPoints::KdTree& tree, const Cloud& part) {
  constexpr size_t kSamples = 200;
  const size_t stride = std::max<size_t>(1, part.size() / kSamples);
  std::vector<int> idx(2);
  std::vector<float> sq(2);
  std::vector<float> gaps;
  for (size_t i = 0; i < part.size(); i += stride) {
    if (tree.nearestKSearch(part.points[i], 2, idx, sq) == 2) gaps.push_back(std::sqrt(sq[1]));
  }
  if (gaps.empty()) return 0.0f;
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  return gaps[gaps.size() / 2];
}

}  // namespace

// The aligned input inside the crop box, finite points only, then the
// points that lie within the part's sweep: turned about the hinge to the
// flat angle they land on the flat template.
void ToiletStatusPoints::SweepPoints(const Cloud& input, Cloud& sweep) const {
  const Eigen::Matrix3f r = cached_transform.topLeftCorner<3, 3>();
  const Eigen::Vector3f t = cached_transform.topRightCorner<3, 1>();
  const Eigen::Vector3f lo = min_range.array() - kEvidenceBoxPad;
  const Eigen::Vector3f hi = max_range.array() + kEvidenceBoxPad;
  const double rho = config.near_point_radius;
  sweep.clear();
  for (const auto& p : input.points) {
    const Eigen::Vector3f v = r * p.getVector3fMap() + t;
    if (!v.allFinite() || (v.array() < lo.array()).any() || (v.array() > hi.array()).any()) {
      continue;
    }
    Eigen::Vector3f radial, foot;
    const float theta = HingePolar(*this, v, radial, foot);
    if (!(radial.norm() >= 1e-6f)) continue;
    const Eigen::Vector3f q =
        foot + Eigen::AngleAxisf(flat_angle_rad - theta, hinge_axis_n) * radial;
    if (HasTemplatePointWithin(*flat_tree, pcl::PointXYZ(q.x(), q.y(), q.z()), rho)) {
      sweep.push_back(pcl::PointXYZ(v.x(), v.y(), v.z()));
    }
  }
}

bool ToiletStatusPoints::RayCrossesPart(const Eigen::Vector3f& origin, const Eigen::Vector3f& point,
                                        float angle_deg, float outline) const {
  const float phi = (angle_deg - plane_constraint.min_angle_deg) * kPi / 180.0f + flat_angle_rad;
  const Eigen::Vector3f u = std::cos(phi) * axis_ref1 + std::sin(phi) * axis_ref2;
  const Eigen::Vector3f m = hinge_axis_n.cross(u);
  const Eigen::Vector3f ray = point - origin;
  const float denom = m.dot(ray);
  if (std::abs(denom) < 1e-9f) return false;
  const float lambda = m.dot(hinge_axis_point - origin) / denom;
  if (!(lambda > 0.0f && lambda < 1.0f)) return false;
  const Eigen::Vector3f x = origin + lambda * ray - hinge_axis_point;
  const float s = x.dot(u);
  if (s < 0.0f) return false;
  // Where the crossing lies on the part, turned back to the flat angle.
  const Eigen::Vector3f q =
      hinge_axis_point + x.dot(hinge_axis_n) * hinge_axis_n +
      s * (std::cos(flat_angle_rad) * axis_ref1 + std::sin(flat_angle_rad) * axis_ref2);
  return HasTemplatePointWithin(*flat_tree, pcl::PointXYZ(q.x(), q.y(), q.z()), outline);
}

bool ToiletStatusPoints::AngleFromTemplates(const Cloud& input,
                                            const std::vector<ArmLink>& arm_links,
                                            const Eigen::Vector3f& sensor, float& angle_deg) const {
  if (cached_transform.hasNaN() || !plane_constraint.valid || flat_part->empty() ||
      !(hinge_axis_n.norm() > 0.5f)) {
    return false;
  }
  Cloud sweep, without_arm;
  SweepPoints(input, sweep);
  if (!RemoveArm(sweep, arm_links, without_arm, kEvidenceArmMargin)) return false;

  const float to_deg = 180.0f / kPi;
  const double rho = config.near_point_radius;
  std::vector<HingePoint> points;
  points.reserve(without_arm.size());
  // A point on the part lands within about one point spacing of the flat
  // template; farther out, up to the sweep's near radius, lie its edges'
  // surroundings, which say nothing about the part itself.
  const float outline =
      std::min(2.0f * PartSpacing(*flat_tree, *flat_part), config.near_point_radius);
  std::vector<int> idx(1);
  std::vector<float> sq(1);
  for (const auto& p : without_arm.points) {
    Eigen::Vector3f radial, foot;
    const float theta = HingePolar(*this, p.getVector3fMap(), radial, foot);
    // The template's own shape about the hinge, where the point lands on it.
    const Eigen::Vector3f q =
        foot + Eigen::AngleAxisf(flat_angle_rad - theta, hinge_axis_n) * radial;
    float shape = flat_angle_rad;
    HingePoint h;
    h.within_outline = false;
    if (flat_tree->nearestKSearch(pcl::PointXYZ(q.x(), q.y(), q.z()), 1, idx, sq) > 0) {
      Eigen::Vector3f r2, f2;
      shape = HingePolar(*this, flat_part->points[idx[0]].getVector3fMap(), r2, f2);
      h.within_outline = std::sqrt(sq[0]) <= outline;
    }
    h.radius_m = radial.norm();
    h.angle_deg = (theta - shape) * to_deg + plane_constraint.min_angle_deg;
    h.static_scene =
        HasTemplatePointWithin(*cur_tree, p, rho) || HasTemplatePointWithin(*next_tree, p, rho);
    points.push_back(h);
  }
  HingeEvidenceParams params;
  params.min_angle_deg = plane_constraint.min_angle_deg;
  params.max_angle_deg = plane_constraint.max_angle_deg;
  params.step_deg = lut_step_deg > 0.0f ? lut_step_deg : 0.25f;
  Eigen::Vector3f radial, foot;
  params.lidar_angle_deg =
      HingePolar(*this, sensor, radial, foot) * to_deg + plane_constraint.min_angle_deg;
  params.on_surface_m = kPlaneInlierDist;
  params.near_m = config.near_point_radius;
  params.min_points = config.min_points;
  params.seen_through = [&](size_t i, float angle) {
    return RayCrossesPart(sensor, without_arm.points[i].getVector3fMap(), angle, outline);
  };
  const HingeEvidence e = FindHingeEvidence(points, params);
  if (!e.found) {
    LOG_INFO("part matches no resting angle: %zu points about the hinge", points.size());
    return false;
  }
  angle_deg = e.angle_deg;
  LOG_INFO("part rests at %.2f deg: %d points, %.2f on its surface, %.2f behind, median %.4f m",
           angle_deg, e.points, e.on_share, e.behind_share, e.median_m);
  return true;
}

}  // namespace nuvexia::perception::toilet_status_points
