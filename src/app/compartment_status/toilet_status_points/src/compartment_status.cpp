// One measurement of the compartment status: alignment, crop, static-scene
// removal, hinge filter, arm removal and the hinge-constrained plane.
#include <cmath>
#include <limits>
#include <string>

#include <pcl/common/point_tests.h>
#include <pcl/common/transforms.h>
#include <pcl/io/ply_io.h>

#include "logger/logger.h"
#include "logger/stage_timer.h"
#include "toilet_status_points/toilet_status_points.h"
#include "toilet_status_points/view_shift.h"

namespace nuvexia::perception::toilet_status_points {

using nuvexia::StageTimer;

namespace {

constexpr float kArmMargin = 0.05f;
constexpr float kBoxPad = 0.1f;
constexpr size_t kMinCropPoints = 10;

void FinishCloud(Cloud& c) {
  c.width = static_cast<uint32_t>(c.points.size());
  c.height = 1;
}

}  // namespace

bool HasTemplatePointWithin(const ToiletStatusPoints::KdTree& tree, const pcl::PointXYZ& p,
                            double radius) {
  if (!tree.getInputCloud() || tree.getInputCloud()->empty()) return false;
  // A query that is not finite is near nothing: PCL's search asserts on it,
  // and the points turned about the hinge carry whatever the task's hinge
  // data holds.
  if (!pcl::isFinite(p)) return false;
  // The nearest point decides: PCL's radius search, even for one
  // neighbour, costs more per query.
  int index = 0;
  float sq = 0.0f;
  return NearestTemplatePoint(tree, p, index, sq) && sq <= radius * radius;
}

bool NearestTemplatePoint(const ToiletStatusPoints::KdTree& tree, const pcl::PointXYZ& p,
                          int& index, float& sq_dist) {
  if (!tree.getInputCloud() || tree.getInputCloud()->empty() || !pcl::isFinite(p)) return false;
  // Kept between calls: the search would otherwise allocate both per query.
  thread_local std::vector<int> idx(1);
  thread_local std::vector<float> sq(1);
  if (tree.nearestKSearch(p, 1, idx, sq) < 1) return false;
  index = idx[0];
  sq_dist = sq[0];
  return true;
}

std::vector<ArmLink> TransformArmLinks(const std::vector<ArmLink>& links,
                                       const Eigen::Isometry3d& t) {
  std::vector<ArmLink> out = links;
  for (auto& link : out) {
    link.pose = t * link.pose;
    for (auto& g : link.geometries) g.origin = t * g.origin;
  }
  return out;
}

HingeFrame ToiletStatusPoints::Hinge() const {
  return {hinge_axis_point, hinge_axis_n, axis_ref1, axis_ref2, plane_constraint.min_angle_deg};
}

bool ToiletStatusPoints::PassThroughFilter(const Cloud& in, Cloud& out) const {
  const Eigen::Vector3f lo = min_range.array() - kBoxPad;
  const Eigen::Vector3f hi = max_range.array() + kBoxPad;
  out.points.clear();
  out.width = 0;
  out.height = 0;
  for (const auto& p : in.points) {
    const Eigen::Vector3f v = p.getVector3fMap();
    bool drop = false;
    for (int k = 0; k < 3; ++k) {
      if (v[k] > hi[k] || v[k] < lo[k]) drop = true;  // NaN compares false: kept
    }
    if (!drop) out.points.push_back(p);
  }
  FinishCloud(out);
  if (out.points.size() < kMinCropPoints) {
    LOG_ERROR("pass through point size less than 10");
    return false;
  }
  return true;
}

bool ToiletStatusPoints::RemoveNearPoint(const Cloud& in, Cloud& out) {
  out.points.clear();
  out.width = 0;
  out.height = 0;
  const double radius = config.near_point_radius;
  for (const auto& p : in.points) {
    if (HasTemplatePointWithin(*cur_tree, p, radius) ||
        HasTemplatePointWithin(*next_tree, p, radius))
      continue;
    out.points.push_back(p);
    FinishCloud(out);
  }
  return true;
}

bool ToiletStatusPoints::KeepPointsByAxisAngle(const Cloud& in, Cloud& out, Cloud* rotated) const {
  const double rho = config.near_point_radius;
  const HingeFrame hinge = Hinge();
  out.points.clear();
  if (rotated) rotated->points.clear();
  for (const auto& p : in.points) {
    const HingeCoords c = AboutHinge(hinge, p.getVector3fMap());
    if (!(c.radial.norm() >= 1e-6f)) continue;
    Eigen::Vector3f q = TurnedTo(hinge, c, flat_angle_rad);
    bool keep = HasTemplatePointWithin(*flat_tree, pcl::PointXYZ(q.x(), q.y(), q.z()), rho);
    if (!keep) {
      q = TurnedTo(hinge, c, upright_angle_rad);
      keep = HasTemplatePointWithin(*upright_tree, pcl::PointXYZ(q.x(), q.y(), q.z()), rho);
    }
    if (!keep) continue;
    out.points.push_back(p);
    if (rotated) rotated->points.push_back(pcl::PointXYZ(q.x(), q.y(), q.z()));
  }
  FinishCloud(out);
  if (rotated) FinishCloud(*rotated);
  if (out.points.empty()) {
    LOG_ERROR("KeepPointsByAxisAngle: no points kept");
    return false;
  }
  return true;
}

StatusStepResult ToiletStatusPoints::MeasureStatus(CloudPtr cloud,
                                                   const std::vector<ArmLink>& arm_links) {
  Cloud swept;
  Eigen::Vector3f sensor = Eigen::Vector3f::Zero();
  StatusStepResult step = MeasureParts(std::move(cloud), arm_links, swept, sensor);
  if (step.ok) {
    RefuseWhatTheOtherPartShows(step);
    CompareWithStartView(swept, sensor, step);
  }
  return step;
}

namespace {

// Steps whose points make the view at the task's start: a second's worth at
// the usual pace, enough to know each place it covers many times over.
constexpr int kStartViewSteps = 10;

}  // namespace

void ToiletStatusPoints::CompareWithStartView(const Cloud& swept, const Eigen::Vector3f& sensor,
                                              StatusStepResult& step) {
  if (other_part->empty() || !CanSweep()) return;
  const bool shared = std::isnan(step.measured_deg) && !std::isnan(step.shared_deg);
  const float deg = shared ? step.shared_deg : step.measured_deg;
  if (std::isnan(deg)) return;
  step.together = shared || StandsTogether(deg);
  if (!step.together) {
    if (!std::isnan(step.other_deg)) KeepStartView(swept, deg);
    return;
  }
  if (start_view.steps == 0) {
    LOG_INFO("part at %.1f deg stands together with the other part; the task never saw it apart",
             deg);
    return;
  }
  const float lidar_deg = PointAngleDeg(Hinge(), sensor);
  const float rho = config.near_point_radius;
  const HingeSweep sweep = SweepAboutHinge(swept, Cloud());
  const ViewShift front =
      ShiftFromView(sweep.points, start_view.points, start_view.steps, deg, lidar_deg, rho, rho);
  const ViewShift start = ShiftFromView(sweep.points, start_view.points, start_view.steps,
                                        start_view.part_deg, lidar_deg, rho, rho);
  step.stands_out = StandsOutFromView(front, config.min_points);
  step.left_start = MovedFromView(start, config.min_points);
  LOG_INFO(
      "part at %.1f deg stands together with the other part: %.4f m (deviation %.4f m, %d points "
      "paired with %d) in front of the other part seen alone%s; where it lay at %.1f deg, %.4f m "
      "(deviation %.4f m, %d points paired with %d)%s",
      deg, front.shift_m, front.deviation_m, front.paired_now, front.paired_before,
      step.stands_out ? ", beyond chance" : "", start_view.part_deg, start.shift_m,
      start.deviation_m, start.paired_now, start.paired_before,
      step.left_start ? ", gone from there" : "");
}

void ToiletStatusPoints::KeepStartView(const Cloud& swept, float part_deg) {
  if (start_view.steps >= kStartViewSteps) return;
  // The other part alone: no point of the part is judged about any angle
  // at which it stands together with it. None is judged farther than 30
  // degrees from a candidate (at twice the near-point radius from the
  // axis), nor past the part's thickness.
  const float apart_deg =
      30.0f + RadToDeg(std::max(0.0f, part_geometry.shape_hi_rad - part_geometry.shape_lo_rad));
  if (!(std::abs(part_deg - other_now.angle_deg) > apart_deg)) return;
  // The part where the first such step read it: its far edge within the
  // on-surface distance.
  const float same_deg = RadToDeg(
      std::asin(std::min(1.0f, kPlaneInlierDist / std::max(part_geometry.reach_m, 1e-6f))));
  if (start_view.steps > 0 && !(std::abs(part_deg - start_view.part_deg) <= same_deg)) return;
  if (start_view.steps == 0) start_view.part_deg = part_deg;
  const HingeSweep sweep = SweepAboutHinge(swept, Cloud());
  start_view.points.insert(start_view.points.end(), sweep.points.begin(), sweep.points.end());
  ++start_view.steps;
}

void ToiletStatusPoints::RefuseWhatTheOtherPartShows(StatusStepResult& step) const {
  // Without the other part's template its points cannot be told from the
  // part's: no reading where it may stand.
  for (float* deg : {&step.measured_deg, &step.shared_deg}) {
    if (!MayStandWithUnmodelledOther(*deg)) continue;
    LOG_INFO(
        "part at %.1f deg stands where the other part may, whose template the task folder "
        "lacks: no reading",
        *deg);
    *deg = std::numeric_limits<float>::quiet_NaN();
    if (deg == &step.shared_deg) step.shared_own_support = false;
    if (deg == &step.measured_deg) {
      step.status = kStatusNoPlane;
      step.rect = PlaneRect{};
    }
  }
}

StatusStepResult ToiletStatusPoints::MeasureParts(CloudPtr cloud,
                                                  const std::vector<ArmLink>& arm_links,
                                                  Cloud& swept, Eigen::Vector3f& sensor) {
  StatusStepResult step;
  Cloud cropped;
  if (!AlignAndCrop(cloud, cropped)) return step;
  step.correction = cached_transform;
  // The registration corrects the robot's pose for the whole scene: the arm
  // seen in the cloud moved with it, so its links move the same way.
  const std::vector<ArmLink> links =
      TransformArmLinks(arm_links, Eigen::Isometry3d(step.correction.cast<double>()));
  // The lidar's position in the template frame: the input's sensor origin
  // (where the caller put it, the input frame's origin otherwise) carried by
  // the alignment. The occlusion maps are seen from there.
  sensor = step.correction.topLeftCorner<3, 3>() * cloud->sensor_origin_.head<3>() +
           step.correction.topRightCorner<3, 1>();

  Cloud part;
  if (!IsolatePart(cropped, links, part)) return step;
  step.ok = true;
  // Built on the task's first step, whatever it finds: later steps keep
  // their bound.
  RefreshDepthMaps(sensor);
  // Both parts are judged from the same points: the other part first, so
  // that each point goes to the part that explains it where the parts
  // stand now.
  SweepCloud(*cloud, links, swept);
  step.other_deg = MeasureOtherPart(swept, sensor);
  // Found nowhere this step (hidden behind the part, too few points on a
  // sparse fan), it stands where the task last measured it rather than where
  // it was mapped: nothing moves it but a hand.
  if (!std::isnan(step.other_deg)) other_now.angle_deg = step.other_deg;
  // Its points where it stands now are not the part's: the static-scene
  // removal took them away only where it was mapped.
  if (other_now.Measured()) DropOtherPartPoints(part);
  const bool enough = static_cast<int64_t>(part.size()) >= config.min_points;
  if (!enough || !FindPartPlane(part, sensor, step)) {
    // Nothing measurable of the part is left: it rests at or near a state
    // template (taken away with the static scene) or is hidden. An ordinary
    // step without a plane.
    NoPlane(SweepAboutHinge(swept, part), sensor, enough ? kStatusNoPlane : kStatusTooFewPoints,
            step);
    return step;
  }
  if (!NearOtherPart(part)) return step;
  // The other part's points that the static-scene removal left (it stands
  // elsewhere than mapped, or its range noise reaches past the near radius)
  // can make a plane of their own: such a plane is not this part, and one
  // where the parts stand together is this part's only for a caller that
  // tracked it arriving there.
  const float plane_deg = step.measured_deg;
  SurfaceClaim claim;
  const SurfaceOwner owner =
      OwnerAtAngle(SweepAboutHinge(swept, part, plane_deg), plane_deg, &claim);
  if (owner == SurfaceOwner::kPart) return step;
  step.rect = PlaneRect{};
  NoPlane(SweepAboutHinge(swept, part), sensor, kStatusNoPlane, step);
  if (owner == SurfaceOwner::kShared && std::isnan(step.measured_deg) &&
      std::isnan(step.shared_deg)) {
    step.shared_deg = plane_deg;
    step.shared_own_support = !OtherPartExplainsBetter(claim);
  }
  return step;
}

bool ToiletStatusPoints::GetCompartmentStatus(CloudPtr cloud, const std::vector<ArmLink>& arm_links,
                                              ToiletStatus& status, PlaneRect* rect, float* angle) {
  const StatusStepResult step = MeasureStatus(std::move(cloud), arm_links);
  if (!step.ok) return false;
  if (step.status != kStatusPlaneFound) status = step.status;
  if (rect && step.rect.valid) *rect = step.rect;
  // Too few points and no resting angle leaves the angle as the caller set it.
  if (angle && (step.status != kStatusTooFewPoints || !std::isnan(step.measured_deg))) {
    *angle = step.measured_deg;
  }
  return true;
}

bool ToiletStatusPoints::AlignAndCrop(const CloudPtr& cloud, Cloud& cropped) {
  const std::string dir = config.save_path + "/";
  const bool reused = !cached_transform.hasNaN();
  CloudPtr working = cloud;
  if (!reused) {
    CloudPtr reduced(new Cloud);
    StageTimer voxel_timer;
    const bool voxel_ok = VoxelFilter(*cloud, *reduced, config.voxel_leaf_size);
    voxel_timer.Log("toilet_status_points/voxel_filter_input");
    if (!voxel_ok) {
      LOG_ERROR("voxel filter failed");
      return false;
    }
    StageTimer reg_timer;
    const bool reg_ok = GetTransformation(reduced, cached_transform);
    reg_timer.Log("toilet_status_points/get_transformation");
    if (!reg_ok) {
      LOG_ERROR("do transformation failed");
      cached_transform.setConstant(std::numeric_limits<float>::quiet_NaN());
      return false;
    }
    working = reduced;
  }

  Cloud aligned;
  StageTimer tf_timer;
  pcl::transformPointCloud(*working, aligned, cached_transform);
  tf_timer.Log("toilet_status_points/transform_point_cloud");
  if (config.save_debug) {
    pcl::io::savePLYFileBinary(dir + "transed_cloud.ply", aligned);
    LOG_INFO("debug: saved transed_cloud (%zu pts) to %s", aligned.size(),
             (dir + "transed_cloud.ply").c_str());
  }

  StageTimer crop_timer;
  const bool crop_ok = PassThroughFilter(aligned, cropped);
  crop_timer.Log("toilet_status_points/bbox_filter");
  if (!crop_ok) {
    LOG_ERROR("bbox filter failed");
    return false;
  }
  if (reused) {
    StageTimer voxel_timer;
    const bool voxel_ok = VoxelFilter(cropped, cropped, config.voxel_leaf_size);
    voxel_timer.Log("toilet_status_points/voxel_filter_input");
    if (!voxel_ok) {
      LOG_ERROR("voxel filter failed");
      return false;
    }
  }
  if (config.save_debug) pcl::io::savePLYFileBinary(dir + "bbox_filtered.ply", cropped);
  return true;
}

bool ToiletStatusPoints::IsolatePart(const Cloud& cropped, const std::vector<ArmLink>& links,
                                     Cloud& part) {
  part.clear();
  const std::string dir = config.save_path + "/";
  Cloud near_removed;
  StageTimer near_timer;
  const bool near_ok = RemoveNearPoint(cropped, near_removed);
  near_timer.Log("toilet_status_points/remove_near_point");
  if (!near_ok) {
    LOG_ERROR("remove near points failed");
    return false;
  }
  if (config.save_debug) pcl::io::savePLYFileASCII(dir + "removed_near.ply", near_removed);

  Cloud axis_kept;
  Cloud rotated;
  StageTimer axis_timer;
  const bool axis_ok =
      KeepPointsByAxisAngle(near_removed, axis_kept, config.save_debug ? &rotated : nullptr);
  axis_timer.Log("toilet_status_points/axis_angle_filter");
  if (!axis_ok) return true;  // nothing of the part left: `part` stays empty
  if (config.save_debug) {
    pcl::io::savePLYFileBinary(dir + "axis_angle_filtered.ply", axis_kept);
    pcl::io::savePLYFileBinary(dir + "axis_angle_rotated.ply", rotated);
  }

  StageTimer arm_timer;
  const bool arm_ok = RemoveArm(axis_kept, links, part, kArmMargin);
  arm_timer.Log("toilet_status_points/remove_arm");
  if (!arm_ok) {
    LOG_ERROR("remove arm failed");
    return false;
  }
  if (config.save_debug) pcl::io::savePLYFileASCII(dir + "arm_removed.ply", part);
  return true;
}

void ToiletStatusPoints::NoPlane(const HingeSweep& sweep, const Eigen::Vector3f& sensor,
                                 ToiletStatus code, StatusStepResult& step) const {
  step.status = code;
  step.measured_deg = std::numeric_limits<float>::quiet_NaN();
  const HingeEvidence e = AngleFromTemplates(sweep, sensor);
  if (e.shared) {
    step.shared_deg = e.angle_deg;
    step.shared_own_support = e.own_support;
  }
  if (!e.found) return;
  step.status = kStatusAtTemplate;
  step.measured_deg = e.angle_deg;
}

bool ToiletStatusPoints::FindPartPlane(Cloud& part, const Eigen::Vector3f& origin,
                                       StatusStepResult& step) {
  // Without the other part's template, the largest plane may be the other
  // part where it may stand: its points are left out and the part looked
  // for among the rest, a bounded number of times.
  constexpr int kMaxPlanes = 3;
  std::vector<int> inliers;
  for (int i = 0; i < kMaxPlanes; ++i) {
    if (static_cast<int64_t>(part.size()) < config.min_points ||
        !FindPlane(part, origin, step, &inliers)) {
      return false;
    }
    if (!MayStandWithUnmodelledOther(step.measured_deg)) return true;
    LOG_INFO(
        "plane at %.1f deg stands where the other part may, whose template the task folder "
        "lacks: its %zu points left out",
        step.measured_deg, inliers.size());
    std::vector<bool> drop(part.size(), false);
    for (const int k : inliers) {
      if (k >= 0 && static_cast<size_t>(k) < part.size()) drop[static_cast<size_t>(k)] = true;
    }
    Cloud rest;
    for (size_t k = 0; k < part.size(); ++k) {
      if (!drop[k]) rest.push_back(part.points[k]);
    }
    part.swap(rest);
    step.status = kStatusNoPlane;
    step.measured_deg = std::numeric_limits<float>::quiet_NaN();
    step.rect = PlaneRect{};
  }
  return false;
}

bool ToiletStatusPoints::FindPlane(const Cloud& arm_removed, const Eigen::Vector3f& origin,
                                   StatusStepResult& step, std::vector<int>* inliers) {
  CloudPtr plane_cloud(new Cloud(arm_removed));
  RefreshDepthMaps(origin);

  PlaneStepResult plane;
  StageTimer plane_timer;
  const bool found = GetMaxPlane(plane_cloud, origin, plane);
  plane_timer.Log("toilet_status_points/get_max_plane");
  if (!found) {
    LOG_INFO("no plan detect");
    return false;
  }
  LOG_INFO("plane result: angle_to_+Z=%.3f deg, signed_angle_around_hinge=%.3f deg",
           RadToDeg(plane.angle_to_z_rad), plane.signed_angle_deg);
  ComputePlaneRect(plane.normal, plane.d, plane.inliers, *plane_cloud, hinge_axis_point,
                   hinge_axis_n, step.rect);
  step.status = kStatusPlaneFound;
  step.measured_deg = plane.signed_angle_deg;
  if (inliers) inliers->swap(plane.inliers);
  return true;
}

}  // namespace nuvexia::perception::toilet_status_points
