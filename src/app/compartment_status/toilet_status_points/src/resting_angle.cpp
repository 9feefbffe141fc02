// When the moving part leaves no measurable points, the reason is usually
// that it rests at or near one of its state templates, so the static-scene
// removal took it away. The points about the hinge, aligned, without the arm,
// then say at which angle it rests (hinge_evidence.h).
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <pcl/common/point_tests.h>
#include <pcl/filters/voxel_grid.h>

#include "logger/logger.h"
#include "toilet_status_points/hinge_evidence.h"
#include "toilet_status_points/hinge_geometry.h"
#include "toilet_status_points/toilet_status_points.h"

namespace nuvexia::perception::toilet_status_points {

namespace {

constexpr float kEvidenceArmMargin = 0.05f;
constexpr float kEvidenceBoxPad = 0.1f;
// Below this many points the thinning grid would only cost time.
constexpr size_t kMinThinnedPoints = 10;

}  // namespace

bool ToiletStatusPoints::CanSweep() const {
  return !cached_transform.hasNaN() && plane_constraint.valid && !flat_part->empty() &&
         hinge_axis_n.norm() > 0.5f && hinge_axis_point.allFinite() && axis_ref1.allFinite() &&
         axis_ref2.allFinite();
}

ToiletStatusPoints::PartShape ToiletStatusPoints::Shape() const {
  PartShape s;
  s.hinge = Hinge();
  s.tmpl = flat_part.get();
  s.tree = flat_tree.get();
  s.tmpl_rad = flat_angle_rad;
  s.reach_m = part_geometry.reach_m;
  s.along_lo = part_geometry.along_lo;
  s.along_hi = part_geometry.along_hi;
  // A point on the part lands within about one point spacing of the flat
  // template; farther out, up to the sweep's near radius, lie its edges'
  // surroundings, which say nothing about the part itself.
  s.outline_m = std::min(2.0f * part_geometry.spacing_m, config.near_point_radius);
  return s;
}

bool ToiletStatusPoints::WithinReach(const PartShape& shape, const HingeCoords& c) const {
  const float rho = config.near_point_radius;
  return c.radial.norm() <= shape.reach_m + rho && c.along >= shape.along_lo - rho &&
         c.along <= shape.along_hi + rho;
}

// The aligned input inside the crop box and within the reach of either
// part's template about its hinge, finite points only, thinned on a grid of
// half the on-surface distance (the judgement wants surfaces, not the
// lidar's own point density), without the arm.
void ToiletStatusPoints::SweepCloud(const Cloud& input, const std::vector<ArmLink>& arm_links,
                                    Cloud& swept) const {
  swept.clear();
  if (!CanSweep()) return;
  const Eigen::Matrix3f r = cached_transform.topLeftCorner<3, 3>();
  const Eigen::Vector3f t = cached_transform.topRightCorner<3, 1>();
  const Eigen::Vector3f lo = min_range.array() - kEvidenceBoxPad;
  const Eigen::Vector3f hi = max_range.array() + kEvidenceBoxPad;
  const PartShape part = Shape();
  const bool other = !other_part->empty() && other_hinge.Usable();
  const PartShape other_shape = other ? OtherShape() : PartShape{};
  Cloud near_hinge;
  for (const auto& p : input.points) {
    const Eigen::Vector3f v = r * p.getVector3fMap() + t;
    if (!v.allFinite() || (v.array() < lo.array()).any() || (v.array() > hi.array()).any()) {
      continue;
    }
    if (WithinReach(part, AboutHinge(part.hinge, v)) ||
        (other && WithinReach(other_shape, AboutHinge(other_shape.hinge, v)))) {
      near_hinge.push_back(pcl::PointXYZ(v.x(), v.y(), v.z()));
    }
  }
  Cloud thinned;
  if (near_hinge.size() < kMinThinnedPoints) {
    thinned = near_hinge;
  } else {
    pcl::VoxelGrid<pcl::PointXYZ> grid;
    grid.setInputCloud(near_hinge.makeShared());
    const float leaf = 0.5f * kPlaneInlierDist;
    grid.setLeafSize(leaf, leaf, leaf);
    grid.filter(thinned);
  }
  if (!RemoveArm(thinned, arm_links, swept, kEvidenceArmMargin)) swept.clear();
}

bool ToiletStatusPoints::CanBeNearSurface(const HingeCoords& c, float angle_deg) const {
  const float rho = config.near_point_radius;
  const float r = c.radial.norm();
  if (!(r >= 2.0f * rho)) return false;  // never judged
  // A point's angle on the part's scale is its own angle less the part's
  // shape where it lands; it lies within rho of the surface at angle_deg
  // only within asin(rho / r) of it.
  const PartTemplateGeometry& g = part_geometry;
  const float centre =
      DegToRad(angle_deg - Hinge().ref1_deg) + 0.5f * (g.shape_lo_rad + g.shape_hi_rad);
  const float half = 0.5f * (g.shape_hi_rad - g.shape_lo_rad) + std::asin(std::min(1.0f, rho / r));
  const float off = std::remainder(c.theta_rad - centre, 2.0f * kPi);
  return std::abs(off) <= half + 1e-4f;
}

bool ToiletStatusPoints::DescribeAboutHinge(const PartShape& shape, const pcl::PointXYZ& p,
                                            HingePoint& h) const {
  const HingeCoords c = AboutHinge(shape.hinge, p.getVector3fMap());
  if (!(c.radial.norm() >= 1e-6f)) return false;
  // Turned to where the template lies the point lands on it where the part
  // would hold it; the template's own angle there is the part's shape.
  const Eigen::Vector3f q = TurnedTo(shape.hinge, c, shape.tmpl_rad);
  if (!q.allFinite()) return false;  // PCL's search asserts on it
  int index = 0;
  float sq = 0.0f;
  if (!NearestTemplatePoint(*shape.tree, pcl::PointXYZ(q.x(), q.y(), q.z()), index, sq)) {
    return false;
  }
  const float landed = std::sqrt(sq);
  if (!(landed <= config.near_point_radius)) return false;
  const float own = AboutHinge(shape.hinge, shape.tmpl->points[index].getVector3fMap()).theta_rad -
                    shape.tmpl_rad;
  h.radius_m = c.radial.norm();
  h.along_m = c.along;
  h.angle_deg = RadToDeg(c.theta_rad - own) + shape.hinge.ref1_deg;
  h.within_outline = landed <= shape.outline_m;
  h.other_m = std::numeric_limits<float>::infinity();
  return true;
}

bool ToiletStatusPoints::RayCrossesPart(const PartShape& shape, const Eigen::Vector3f& origin,
                                        const Eigen::Vector3f& point, float angle_deg) const {
  const HingeFrame& hinge = shape.hinge;
  const float tmpl_deg = RadToDeg(shape.tmpl_rad);
  const Eigen::Vector3f u = SurfaceDirection(hinge, angle_deg + tmpl_deg);
  const Eigen::Vector3f m = hinge.n.cross(u);
  const Eigen::Vector3f ray = point - origin;
  const float denom = m.dot(ray);
  if (std::abs(denom) < 1e-9f) return false;
  const float lambda = m.dot(hinge.point - origin) / denom;
  if (!(lambda > 0.0f && lambda < 1.0f)) return false;
  const Eigen::Vector3f x = origin + lambda * ray - hinge.point;
  const float s = x.dot(u);
  if (s < 0.0f) return false;
  // Where the crossing lies on the part, turned back to where the template
  // lies.
  const Eigen::Vector3f q = hinge.point + x.dot(hinge.n) * hinge.n +
                            s * SurfaceDirection(hinge, hinge.ref1_deg + tmpl_deg);
  return HasTemplatePointWithin(*shape.tree, pcl::PointXYZ(q.x(), q.y(), q.z()), shape.outline_m);
}

ToiletStatusPoints::HingeSweep ToiletStatusPoints::SweepAboutHinge(const Cloud& swept,
                                                                   const Cloud& foreign,
                                                                   float near_angle_deg) const {
  HingeSweep sweep;
  if (!CanSweep()) return sweep;
  const PartShape shape = Shape();
  sweep.outline_m = shape.outline_m;
  HingePoint h;
  for (const auto& p : swept.points) {
    const HingeCoords c = AboutHinge(shape.hinge, p.getVector3fMap());
    if (!WithinReach(shape, c)) continue;
    if (!std::isnan(near_angle_deg) && !CanBeNearSurface(c, near_angle_deg)) continue;
    if (!DescribeAboutHinge(shape, p, h)) continue;
    sweep.points.push_back(h);
    sweep.positions.push_back(p.getVector3fMap());
  }
  // What the static-scene removal left of the other part where it stands
  // now (what it would have taken away, within the near-point radius, had
  // the other part been mapped there) is no foreign object: it is the other
  // part.
  for (const auto& p : foreign.points) {
    if (OtherPartDistance(p.getVector3fMap()) <= config.near_point_radius) continue;
    if (DescribeAboutHinge(shape, p, h)) sweep.foreign.push_back(h);
  }
  sweep.ok = true;
  return sweep;
}

// Each sweep point's distance from the other part, looked up once, when a
// candidate first asks.
std::function<float(size_t)> ToiletStatusPoints::OtherDistanceOf(const HingeSweep& sweep) const {
  auto known = std::make_shared<std::vector<float>>(sweep.positions.size(),
                                                    std::numeric_limits<float>::quiet_NaN());
  return [this, known, &sweep](size_t i) {
    float& d = (*known)[i];
    if (std::isnan(d)) d = OtherPartDistance(sweep.positions[i]);
    return d;
  };
}

HingeEvidence ToiletStatusPoints::AngleFromTemplates(const HingeSweep& sweep,
                                                     const Eigen::Vector3f& sensor) const {
  if (!sweep.ok) return {};
  // A part reads wherever it stands: at its state templates' own angles too
  // when the task folder's range stops short of them (a lid mapped at 110
  // degrees and recorded as 107).
  const PartShape shape = Shape();
  HingeEvidenceParams params;
  ReadableRange(params.min_angle_deg, params.max_angle_deg);
  float own_lo = 0.0f;
  OwnReadableRange(own_lo, params.own_max_deg);
  params.step_deg = lut_step_deg > 0.0f ? lut_step_deg : 0.25f;
  params.lidar_angle_deg = PointAngleDeg(shape.hinge, sensor);
  params.on_surface_m = kPlaneInlierDist;
  params.near_m = config.near_point_radius;
  params.min_points = config.min_points;
  params.seen_through = [&](size_t i, float angle) {
    return RayCrossesPart(shape, sensor, sweep.positions[i], angle);
  };
  params.other_distance = OtherDistanceOf(sweep);
  params.stands_together = [this](float angle) { return StandsTogether(angle); };
  const HingeEvidence e = FindHingeEvidence(sweep.points, sweep.foreign, params);
  if (e.found || e.shared) {
    LOG_INFO(
        "part %s %.2f deg: %d points, %.2f on its surface, %.2f behind, median %.4f m, "
        "%d nearer the other part",
        e.found ? "rests at" : "stands together with the other part at", e.angle_deg, e.points,
        e.on_share, e.behind_share, e.median_m, e.other_points);
  } else {
    LOG_INFO("part matches no resting angle: %zu points about the hinge, %zu foreign",
             sweep.points.size(), sweep.foreign.size());
  }
  return e;
}

SurfaceOwner ToiletStatusPoints::OwnerAtAngle(const HingeSweep& sweep, float angle_deg,
                                              SurfaceClaim* claim_out) const {
  if (!sweep.ok) return SurfaceOwner::kPart;
  HingeEvidenceParams params;
  params.near_m = config.near_point_radius;
  params.other_distance = OtherDistanceOf(sweep);
  const SurfaceClaim claim = ClaimAt(sweep.points, params, angle_deg);
  if (claim_out) *claim_out = claim;
  const SurfaceOwner owner = !OtherPartExplains(claim)   ? SurfaceOwner::kPart
                             : StandsTogether(angle_deg) ? SurfaceOwner::kShared
                                                         : SurfaceOwner::kOther;
  if (owner != SurfaceOwner::kPart) {
    LOG_INFO("surface at %.2f deg is %s: %d points nearer the other part, %d nearer the part",
             angle_deg,
             owner == SurfaceOwner::kOther ? "the other part's"
                                           : "where the part stands together with the other part",
             claim.other, claim.part);
  }
  return owner;
}

}  // namespace nuvexia::perception::toilet_status_points
