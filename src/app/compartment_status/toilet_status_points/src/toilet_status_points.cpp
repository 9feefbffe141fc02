#include "toilet_status_points/toilet_status_points.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include <pcl/registration/gicp.h>
#include <pcl/registration/ndt.h>

#include "logger/logger.h"

namespace nuvexia::perception::toilet_status_points {

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
}  // namespace

struct ToiletStatusPoints::Aligners {
  GicpAligner gicp;
  NdtAligner ndt;
};

ToiletStatusPoints::ToiletStatusPoints()
    : aligners_(std::make_unique<Aligners>()),
      gicp_aligner(aligners_->gicp),
      ndt_aligner(aligners_->ndt) {
  ResetTemplateClouds();
}

ToiletStatusPoints::~ToiletStatusPoints() = default;

bool ToiletStatusPoints::Init(const PointStatusPointsConfig& cfg) {
  config = cfg;
  return true;
}

void ToiletStatusPoints::ResetTemplateClouds() {
  cur_cloud.reset(new Cloud);
  next_cloud.reset(new Cloud);
  cap_outside.reset(new Cloud);
  circle_inside.reset(new Cloud);
  pcd_part.reset(new Cloud);
  flat_part.reset(new Cloud);
  upright_part.reset(new Cloud);
  other_part.reset(new Cloud);
  cur_tree = std::make_shared<KdTree>();
  next_tree = std::make_shared<KdTree>();
  flat_tree = std::make_shared<KdTree>();
  upright_tree = std::make_shared<KdTree>();
  other_tree = std::make_shared<KdTree>();
  other_normals.clear();
  other_hinge = OtherPartHinge{};
  other_now = OtherPartNow{};
  start_view = StartView{};
  max_range = Eigen::Vector3f::Constant(-FLT_MAX);
  min_range = Eigen::Vector3f::Constant(FLT_MAX);
  cur_name.clear();
  next_name.clear();
  cached_transform = Eigen::Matrix4f::Constant(kNaN);
  flat_angle_rad = 0.0f;
  upright_angle_rad = 0.0f;
  hinge_axis_point.setZero();
  hinge_axis_n.setZero();
  axis_ref1.setZero();
  axis_ref2.setZero();
  part_projected_area = 0.0f;
  handle_pt.setZero();
  handle_pt_valid = false;
  map_T_footprint_mapping.setIdentity();
  footprint_T_armbase.setIdentity();
  mapping_loc_loaded = false;
  angle_lut.clear();
  lut_step_deg = 0.25f;
  lut_start_deg = 0.0f;
  depth_map_cache.clear();
  depth_map_counts.clear();
  depth_map_origin = Eigen::Vector3f::Constant(kNaN);
  part_geometry = PartTemplateGeometry{};
}

void ToiletStatusPoints::ForgetTask() {
  ResetTemplateClouds();
  plane_constraint = PlaneConstraint{};
  source_files_.clear();
  pose_info_back_path_.clear();
  pose_info_front_path_.clear();
}

bool ToiletStatusPoints::GetHingeInfo(HingeInfo& out) const {
  if (!plane_constraint.valid) return false;
  out.hinge_axis_point = hinge_axis_point;
  out.hinge_axis_n = hinge_axis_n;
  out.axis_ref1 = axis_ref1;
  out.axis_ref2 = axis_ref2;
  out.min_angle_deg = plane_constraint.min_angle_deg;
  out.max_angle_deg = plane_constraint.max_angle_deg;
  out.handle_pt = handle_pt;
  out.handle_pt_valid = handle_pt_valid;
  ReadableRange(out.readable_min_deg, out.readable_max_deg);
  return true;
}

void ToiletStatusPoints::RefreshDepthMaps(const Eigen::Vector3f& origin) {
  if (!config.occlusion_check_enable || angle_lut.empty()) return;
  const char* word = nullptr;
  if (!depth_map_origin.allFinite()) {
    word = "built";
  } else if ((origin - depth_map_origin).norm() > depth_map_origin_tolerance) {
    word = "rebuilt";
  } else {
    return;
  }
  const DepthCellParams cells =
      CacheDepthCellParams(config.occlusion_az_res_deg, config.occlusion_el_res_deg,
                           config.occlusion_min_range_m, config.occlusion_max_range_m);
  depth_map_cache.resize(angle_lut.size());
  depth_map_counts.resize(angle_lut.size());
  for (size_t i = 0; i < angle_lut.size(); ++i) {
    DepthMap& map = depth_map_cache[i];
    map.clear();
    int32_t count = 0;
    for (const auto& q : angle_lut[i]) {
      if (AddToDepthMap(q, origin, cells, map)) ++count;
    }
    depth_map_counts[i] = count;
  }
  depth_map_origin = origin;
  LOG_INFO("depth map cache %s: %zu entries, origin=(%.3f,%.3f,%.3f)", word, depth_map_cache.size(),
           origin.x(), origin.y(), origin.z());
}

}  // namespace nuvexia::perception::toilet_status_points
