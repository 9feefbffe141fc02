// The other part of the compartment: the raised lid during a seat task, the
// lowered seat during a lid task. It stands close to where the task's part
// would at one end of its travel (the raised lid just behind the raised
// seat, the lowered seat just under the closed lid), and need not stand
// where it was mapped: it is measured every step, so that its points are
// never read as the part's.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <pcl/features/normal_3d.h>

#include "cloud_io/pcd_file.h"
#include "logger/logger.h"
#include "toilet_status_points/pose_info.h"
#include "toilet_status_points/task_map.h"
#include "toilet_status_points/toilet_status_points.h"

namespace nuvexia::perception::toilet_status_points {

namespace {

// A task of the other part: its sections of the pose information.
const char* OtherPartTask(const std::string& task) {
  return IsLidTaskName(task) ? "open_circle" : "open_lid";
}

}  // namespace

void ToiletStatusPoints::ReadOtherPart(const std::string& folder, const std::string& task) {
  other_hinge = OtherPartHinge{};
  const std::string rel = IsLidTaskName(task) ? kCircleOutsidePath : kCapInsidePath;
  const std::string path = folder + "/" + rel;
  Cloud read_cloud;
  const cloud_io::PcdRead read = cloud_io::ReadPcdXyz(path, read_cloud);
  if (!read.ok || read_cloud.empty()) {
    LOG_WARN(
        "task %s: no template of the other part (%s: %s); the part is not read where the "
        "other part may stand",
        task.c_str(), path.c_str(), read.ok ? "no points" : read.reason.c_str());
    other_part.reset(new Cloud);
  } else {
    source_files_.push_back(rel);
    // Thinned as the sweep is: a surface, not the mapping run's density.
    CloudPtr thinned(new Cloud);
    if (!VoxelFilter(read_cloud, *thinned, 0.5f * kPlaneInlierDist)) *thinned = read_cloud;
    other_part = thinned;
  }
  // Its hinge, to measure where it stands (or, without its template, where
  // it may stand): optional like the template.
  PartPoseInfo info;
  try {
    info = ReadPartPoseInfo(folder, OtherPartTask(task));
  } catch (const YAML::Exception& e) {
    info.error = e.what();
  }
  if (!info.error.empty()) {
    LOG_WARN("task %s: no pose information of the other part (%s); it is taken where it was mapped",
             task.c_str(), info.error.c_str());
    return;
  }
  other_hinge.pose_info = info.constraint;
  source_files_.push_back(RelativeToFolder(folder, info.back_path));
  source_files_.push_back(RelativeToFolder(folder, info.front_path));
}

void ToiletStatusPoints::PrepareOtherPart(bool lid_task) {
  other_tree = std::make_shared<KdTree>();
  other_normals.clear();
  const PlaneConstraint pose_info = other_hinge.pose_info;
  other_hinge = OtherPartHinge{};
  other_hinge.pose_info = pose_info;
  other_hinge.from_top = !lid_task;
  other_now = OtherPartNow{};
  start_view = StartView{};
  if (other_part->empty()) return;
  other_tree->setInputCloud(other_part);
  // Normals over the near-point radius: wide enough to be steady against the
  // template's own noise, narrow enough to follow a curved part.
  pcl::NormalEstimation<pcl::PointXYZ, pcl::Normal> estimate;
  estimate.setInputCloud(other_part);
  estimate.setSearchMethod(
      pcl::search::KdTree<pcl::PointXYZ>::Ptr(new pcl::search::KdTree<pcl::PointXYZ>));
  estimate.setRadiusSearch(config.near_point_radius);
  pcl::PointCloud<pcl::Normal> normals;
  estimate.compute(normals);
  other_normals.reserve(normals.size());
  for (const auto& n : normals.points) {
    other_normals.push_back(Eigen::Vector3f(n.normal_x, n.normal_y, n.normal_z));
  }
  if (!pose_info.valid) return;

  // Its hinge on its own plane-angle scale, ref1 towards its template.
  const Eigen::Vector3f axis = pose_info.axis_left - pose_info.axis_right;
  if (!(axis.norm() > 1e-6f) || !axis.allFinite()) return;
  HingeFrame f;
  f.point = pose_info.axis_left;
  f.n = axis.normalized();
  f.ref1 = CentroidDirection(f, *other_part);
  if (f.ref1.isZero()) return;
  f.ref2 = f.n.cross(f.ref1);
  f.ref1_deg = PlaneAngleOfDirection(pose_info.up_axis, f.n, f.ref1);
  if (!std::isfinite(f.ref1_deg)) return;

  OtherPartHinge& h = other_hinge;
  h.along_lo = std::numeric_limits<float>::max();
  h.along_hi = -h.along_lo;
  for (const auto& p : other_part->points) {
    const HingeCoords c = AboutHinge(f, p.getVector3fMap());
    h.reach_m = std::max(h.reach_m, c.radial.norm());
    h.along_lo = std::min(h.along_lo, c.along);
    h.along_hi = std::max(h.along_hi, c.along);
  }
  // Where it can stand: its range, widened to its template's own angle and,
  // on the far side, by the turn that carries its far edge out of the
  // near-point radius (closer, the static scene takes it away). The lid of a
  // seat task stands raised (at least half-way: lower, it would stand in
  // the seat's way); the seat of a lid task anywhere below a lid over it.
  const float lo = std::min({pose_info.min_angle_deg, pose_info.max_angle_deg, f.ref1_deg});
  const float hi = std::max({pose_info.min_angle_deg, pose_info.max_angle_deg, f.ref1_deg});
  const float beyond =
      RadToDeg(std::asin(std::min(1.0f, config.near_point_radius / std::max(h.reach_m, 1e-6f))));
  h.from_top = !lid_task;
  h.lo_deg = lid_task ? lo : 0.5f * (pose_info.min_angle_deg + pose_info.max_angle_deg);
  h.hi_deg = hi + beyond;
  h.frame = f;
  if (!(h.lo_deg <= h.hi_deg) || !std::isfinite(h.hi_deg)) h.frame.n.setZero();
}

ToiletStatusPoints::PartShape ToiletStatusPoints::OtherShape() const {
  PartShape s;
  s.hinge = other_hinge.frame;
  s.tmpl = other_part.get();
  s.tree = other_tree.get();
  s.tmpl_rad = 0.0f;
  s.reach_m = other_hinge.reach_m;
  s.along_lo = other_hinge.along_lo;
  s.along_hi = other_hinge.along_hi;
  s.outline_m = std::min(2.0f * part_geometry.other_spacing_m, config.near_point_radius);
  return s;
}

float ToiletStatusPoints::OtherPartDistance(const Eigen::Vector3f& point) const {
  constexpr float kNowhere = std::numeric_limits<float>::infinity();
  if (other_part->empty() || other_normals.size() != other_part->size() || !point.allFinite()) {
    return kNowhere;
  }
  // Carried back to where the template stands: the part turned about its
  // hinge from there to where it stands now.
  Eigen::Vector3f p = point;
  if (other_now.Measured() && other_hinge.Usable()) {
    const HingeFrame& f = other_hinge.frame;
    p = TurnAboutHinge(f.point, f.n, point, DegToRad(f.ref1_deg - other_now.angle_deg));
  }
  int index = 0;
  float sq = 0.0f;
  if (!NearestTemplatePoint(*other_tree, pcl::PointXYZ(p.x(), p.y(), p.z()), index, sq)) {
    return kNowhere;
  }
  const Eigen::Vector3f& n = other_normals[index];
  if (!n.allFinite()) return kNowhere;  // too few neighbours for a surface there
  const Eigen::Vector3f diff = p - other_part->points[index].getVector3fMap();
  const float along = diff.dot(n);
  const float over = (diff - along * n).norm();
  const float outline = std::min(2.0f * part_geometry.other_spacing_m, config.near_point_radius);
  return over <= outline ? std::abs(along) : kNowhere;
}

bool ToiletStatusPoints::NearOtherPart(const Cloud& points) const {
  if (other_part->empty()) return false;
  const float reach = 2.0f * config.near_point_radius;
  for (const auto& p : points.points) {
    if (OtherPartDistance(p.getVector3fMap()) <= reach) return true;
  }
  return false;
}

void ToiletStatusPoints::DropOtherPartPoints(Cloud& points) const {
  Cloud kept;
  kept.reserve(points.size());
  for (const auto& p : points.points) {
    if (!(OtherPartDistance(p.getVector3fMap()) <= kPlaneInlierDist)) kept.push_back(p);
  }
  points.swap(kept);
}

bool ToiletStatusPoints::StandsTogether(float part_deg) const {
  if (other_part->empty() || flat_part->empty() || !std::isfinite(part_deg)) return false;
  // The part's template turned to `part_deg`, sampled: every sample over
  // the other part's template must lie on its surface, and at least half of
  // them over it.
  constexpr size_t kSamples = 64;
  const size_t stride = std::max<size_t>(1, flat_part->size() / kSamples);
  const float turn = DegToRad(part_deg - Hinge().ref1_deg) - flat_angle_rad;
  size_t sampled = 0;
  size_t over = 0;
  for (size_t i = 0; i < flat_part->size(); i += stride) {
    const Eigen::Vector3f q =
        TurnAboutHinge(hinge_axis_point, hinge_axis_n, flat_part->points[i].getVector3fMap(), turn);
    if (!q.allFinite()) continue;
    ++sampled;
    const float d = OtherPartDistance(q);
    if (std::isinf(d)) continue;
    if (!(d <= kPlaneInlierDist)) return false;
    ++over;
  }
  return sampled > 0 && 2 * over >= sampled;
}

void ToiletStatusPoints::UnmodelledOtherRange(float& lo_deg, float& hi_deg) const {
  // Where the other part's template is missing, its range stands in for
  // where it is (the part's own when its pose information is missing too:
  // both parts turn over about the compartment's range about nearby hinges).
  const PlaneConstraint& other =
      other_hinge.pose_info.valid ? other_hinge.pose_info : plane_constraint;
  const float lo = std::min(other.min_angle_deg, other.max_angle_deg);
  const float hi = std::max(other.min_angle_deg, other.max_angle_deg);
  // The lid of a seat task stands at least half-way up; the seat of a lid
  // task anywhere below the lid.
  lo_deg = other_hinge.from_top ? 0.5f * (lo + hi) : lo;
  hi_deg = hi;
  // Widened by the turn over which the part's far edge stays within the
  // on-surface distance of the other part's surface, their hinges apart by
  // what the pose information says (the near-point radius without it); and
  // at the top by the turn the other part can stand past its range, as its
  // search allows.
  const float reach = std::max(part_geometry.reach_m, 1e-6f);
  const Eigen::Vector3f other_mid = 0.5f * (other.axis_left + other.axis_right);
  const float apart = other_hinge.pose_info.valid ? AboutHinge(Hinge(), other_mid).radial.norm()
                                                  : config.near_point_radius;
  const float margin = RadToDeg(std::asin(std::min(1.0f, (kPlaneInlierDist + apart) / reach)));
  const float beyond = RadToDeg(std::asin(std::min(1.0f, config.near_point_radius / reach)));
  lo_deg -= margin;
  hi_deg += beyond + margin;
}

bool ToiletStatusPoints::MayStandWithUnmodelledOther(float part_deg) const {
  if (!other_part->empty() || !std::isfinite(part_deg)) return false;
  float lo = 0.0f;
  float hi = 0.0f;
  UnmodelledOtherRange(lo, hi);
  return part_deg >= lo && part_deg <= hi;
}

void ToiletStatusPoints::MeasureOtherPartSurface() {
  other_hinge.has_own_surface = false;
  if (other_part->empty() || !other_hinge.Usable() || flat_part->empty()) return;
  const PartShape part = Shape();
  HingePoint h;
  int own = 0;
  for (const auto& p : other_part->points) {
    if (!DescribeAboutHinge(part, p, h) || !h.within_outline) ++own;
  }
  other_hinge.has_own_surface = own >= std::max(1, config.min_points);
}

bool ToiletStatusPoints::OtherPartShapeAt(std::vector<OtherSweepPoint>& points,
                                          float other_deg) const {
  const PartShape part = Shape();
  int on_other = 0;    // on its surface, within its outline
  int only_other = 0;  // of those, outside the part's outline
  int only_part = 0;   // on its surface where only the part has one
  HingePoint h;
  for (OtherSweepPoint& q : points) {
    // On the candidate's surface, on the side the part leaves the hinge.
    const float off = DegToRad(q.angle_deg - other_deg);
    if (!(std::abs(q.radius_m * std::sin(off)) <= kPlaneInlierDist) || !(std::cos(off) > 0.0f)) {
      continue;
    }
    if (q.in_part < 0) {
      const pcl::PointXYZ p(q.position.x(), q.position.y(), q.position.z());
      q.in_part = DescribeAboutHinge(part, p, h) && h.within_outline ? 1 : 0;
    }
    on_other += q.in_other;
    only_other += q.in_other && q.in_part == 0;
    only_part += !q.in_other && q.in_part == 1;
  }
  // The part's own surface shows: the candidate is the part, not the other
  // one. The lid's plate over the seat's opening shows there a quarter to a
  // third as many points as on the seat's ring, where a seat shows next to
  // none (stray points): an eighth tells them apart on a sparse fan too.
  const int enough = std::max(1, config.min_points);
  const bool part_shows = only_part >= enough || 8 * only_part > on_other;
  return !part_shows && (!other_hinge.has_own_surface || only_other >= enough);
}

float ToiletStatusPoints::MeasureOtherPart(const Cloud& swept,
                                           const Eigen::Vector3f& sensor) const {
  if (other_part->empty() || !other_hinge.Usable()) return std::numeric_limits<float>::quiet_NaN();
  const PartShape shape = OtherShape();
  const float rho = config.near_point_radius;
  std::vector<HingePoint> points;
  std::vector<Eigen::Vector3f> positions;
  std::vector<OtherSweepPoint> shape_points;
  HingePoint h;
  for (const auto& p : swept.points) {
    const HingeCoords c = AboutHinge(shape.hinge, p.getVector3fMap());
    if (!WithinReach(shape, c)) continue;
    const bool described = DescribeAboutHinge(shape, p, h);
    if (described) {
      points.push_back(h);
      positions.push_back(p.getVector3fMap());
    }
    if (!(c.radial.norm() >= 2.0f * rho)) continue;
    OtherSweepPoint q;
    q.position = p.getVector3fMap();
    q.radius_m = c.radial.norm();
    q.angle_deg = RadToDeg(c.theta_rad) + shape.hinge.ref1_deg;
    q.in_other = described && h.within_outline;
    shape_points.push_back(q);
  }
  HingeEvidenceParams params;
  params.min_angle_deg = other_hinge.lo_deg;
  params.max_angle_deg = other_hinge.hi_deg;
  params.from_top = other_hinge.from_top;
  params.step_deg = lut_step_deg > 0.0f ? lut_step_deg : 0.25f;
  params.lidar_angle_deg = PointAngleDeg(shape.hinge, sensor);
  params.on_surface_m = kPlaneInlierDist;
  params.near_m = rho;
  params.min_points = config.min_points;
  params.seen_through = [&](size_t i, float angle) {
    return RayCrossesPart(shape, sensor, positions[i], angle);
  };
  // Only a surface of its own shape: the task's part standing within its
  // range is not it.
  params.accept = [&](float angle) { return OtherPartShapeAt(shape_points, angle); };
  const HingeEvidence e = FindHingeEvidence(points, {}, params);
  if (!e.found) {
    LOG_INFO("other part found nowhere it can stand (%.1f to %.1f deg, %zu points about its hinge)",
             other_hinge.lo_deg, other_hinge.hi_deg, points.size());
    return std::numeric_limits<float>::quiet_NaN();
  }
  LOG_INFO("other part stands at %.2f deg: %d points, %.2f on its surface, median %.4f m",
           e.angle_deg, e.points, e.on_share, e.median_m);
  return e.angle_deg;
}

}  // namespace nuvexia::perception::toilet_status_points
