#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <pcl/io/ply_io.h>
#include <yaml-cpp/yaml.h>

#include "cloud_io/pcd_file.h"
#include "logger/logger.h"
#include "toilet_status_points/pose_info.h"
#include "toilet_status_points/task_map.h"
#include "toilet_status_points/hinge_geometry.h"
#include "toilet_status_points/toilet_status_points.h"

namespace nuvexia::perception::toilet_status_points {

const char* const kPcdDir = "pcd";
const char* const kMappingCloudName = "toilet_mapping_loc.pcd";
const char* const kCapOutsidePath = "pcd/close/task_capoutside.pcd";
const char* const kCapInsidePath = "pcd/cover_open/task_capinside.pcd";
const char* const kCircleOutsidePath = "pcd/cover_open/task_circleoutside.pcd";
const char* const kCircleInsidePath = "pcd/open/task_circleinside.pcd";

namespace {

// A one-path printf format filled in.
std::string FormatWithPath(const char* format, const std::string& path) {
  const int n = std::snprintf(nullptr, 0, format, path.c_str());
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::snprintf(text.data(), text.size() + 1, format, path.c_str());
  return text;
}

Eigen::Vector3f Centroid(const Cloud& cloud) {
  Eigen::Vector3f sum = Eigen::Vector3f::Zero();
  for (const auto& p : cloud.points) sum += p.getVector3fMap();
  return sum / static_cast<float>(cloud.size());  // NaN for no points
}

}  // namespace

bool LoadPoseJson(const std::string& path, Eigen::Isometry3d& pose) {
  std::ifstream in(path);
  if (!in.is_open()) {
    LOG_ERROR("open json %s failed", path.c_str());
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  try {
    const YAML::Node doc = YAML::Load(text.str());
    const YAML::Node pos = doc["position"];
    const YAML::Node ori = doc["orientation"];
    const Eigen::Vector3d t(pos[0].as<double>(), pos[1].as<double>(), pos[2].as<double>());
    double q[4] = {ori[0].as<double>(), ori[1].as<double>(), ori[2].as<double>(),
                   ori[3].as<double>()};
    const double sq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (sq > 0.0) {
      for (double& c : q) c /= std::sqrt(sq);
    }
    // w, x, y, z; the zero quaternion gives the identity through the formula.
    const Eigen::Quaterniond rot(q[0], q[1], q[2], q[3]);
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topLeftCorner<3, 3>() = rot.toRotationMatrix();
    m.topRightCorner<3, 1>() = t;
    pose.matrix() = m;
  } catch (const std::exception& e) {
    LOG_ERROR("parse json %s failed: %s", path.c_str(), e.what());
    return false;
  }
  return true;
}

// A refused file fails the set-up with the file's ERROR line and the reason;
// points without a finite position are dropped as the file is read.
bool ToiletStatusPoints::ReadTemplateCloud(const std::string& folder, const std::string& rel,
                                           const char* error_format, Cloud& out) {
  const std::string path = folder + "/" + rel;
  const cloud_io::PcdRead read = cloud_io::ReadPcdXyz(path, out);
  if (!read.ok) {
    setup_error_ = FormatWithPath(error_format, path) + ": " + read.reason;
    LOG_ERROR("%s", setup_error_.c_str());
    return false;
  }
  if (read.dropped > 0) {
    LOG_WARN("%s: %zu points without a finite position left out", path.c_str(), read.dropped);
  }
  source_files_.push_back(rel);
  return true;
}

bool ToiletStatusPoints::SetCloudFolder(const std::string& folder, const std::string& task) {
  setup_error_.clear();
  // The task name is checked before anything is opened: it becomes part of
  // the cache path.
  if (TaskMap().find(task) == TaskMap().end()) {
    LOG_ERROR("task name %s not in status map", task.c_str());
    ForgetTask();
    return false;
  }
  if (!PathExists(folder)) {
    LOG_ERROR("path %s of toilet status cloud not exist", folder.c_str());
    ForgetTask();
    return false;
  }
  if (LoadPrecomputedCache(folder, task)) return true;
  LOG_INFO("cache miss for %s / %s, computing from scratch", folder.c_str(), task.c_str());
  bool built = false;
  try {
    built = BuildTaskFromFolder(folder, task);
  } catch (...) {
    ForgetTask();
    throw;
  }
  if (!built) {
    ForgetTask();
    return false;
  }
  SavePrecomputedCache(folder, task);
  return true;
}

bool ToiletStatusPoints::BuildTaskFromFolder(const std::string& folder, const std::string& task) {
  ResetTemplateClouds();
  source_files_.clear();
  const auto& states = TaskMap().at(task);
  cur_name = states.first;
  next_name = states.second;
  if (!ReadTemplates(folder)) return false;
  if (!LoadPlaneConstraintFromYaml(folder, task)) {
    LOG_ERROR("load plane constraint from yaml failed");
    return false;
  }
  if (!AcceptAngleRange(task)) return false;
  source_files_.push_back(RelativeToFolder(folder, pose_info_back_path_));
  source_files_.push_back(RelativeToFolder(folder, pose_info_front_path_));
  const float a = DegToRad(plane_constraint.open_angle_deg);
  if (!std::isfinite(plane_constraint.open_angle_deg) || !std::isfinite(a)) {
    LOG_ERROR("open angle unavailable for task %s", task.c_str());
    return false;
  }
  if (!ReadParts(folder, task)) return false;
  flat_angle_rad = 0.0f;
  upright_angle_rad = a;
  if (!BuildHingeGeometry()) return false;
  flat_tree->setInputCloud(flat_part);
  upright_tree->setInputCloud(upright_part);
  PrepareOtherPart(IsLidTaskName(task));
  MeasurePartTemplates();
  MeasureOtherPartSurface();
  WarnOnTemplateAngles(task);
  part_projected_area = CalcProjectedArea(*flat_part, hinge_axis_n, hinge_axis_point);
  LOG_INFO("part projected area: %.4f m²", part_projected_area);
  BuildAngleLut();
  if (config.save_debug) {
    const std::string path = config.save_path + "/pcd_part.ply";
    if (!pcd_part->empty()) pcl::io::savePLYFileBinary(path, *pcd_part);
    LOG_INFO("debug: saved pcd_part (%zu pts) to %s", pcd_part->size(), path.c_str());
  }
  if (!CalcRange()) {
    LOG_ERROR("calc range failed");
    return false;
  }
  cur_tree->setInputCloud(cur_cloud);
  next_tree->setInputCloud(next_cloud);
  return ReadMappingPoses(folder);
}

bool ToiletStatusPoints::ReadTemplates(const std::string& folder) {
  const std::string cur_rel = std::string(kPcdDir) + "/" + cur_name + "/" + kMappingCloudName;
  const std::string next_rel = std::string(kPcdDir) + "/" + next_name + "/" + kMappingCloudName;
  struct Step {
    const std::string rel;
    Cloud& cloud;
    const char* error;
  };
  const Step steps[] = {
      {cur_rel, *cur_cloud, "read cur cloud path %s failed"},
      {next_rel, *next_cloud, "read next cloud path %s failed"},
      {kCapOutsidePath, *cap_outside, "read cap outside cloud  path %s failed"},
      {kCircleInsidePath, *circle_inside, "read circle inside path %s failed"},
  };
  for (const auto& s : steps) {
    if (!ReadTemplateCloud(folder, s.rel, s.error, s.cloud)) return false;
  }
  // A cloud the filter refuses (under 10 points) stays as read.
  VoxelFilter(*cur_cloud, *cur_cloud, config.voxel_leaf_size);
  ConfigureAlignerTarget();
  VoxelFilter(*next_cloud, *next_cloud, config.voxel_leaf_size);
  return true;
}

bool ToiletStatusPoints::ReadParts(const std::string& folder, const std::string& task) {
  const bool lid = IsLidTaskName(task);
  const std::string flat_rel = lid ? kCapOutsidePath : kCircleOutsidePath;
  const std::string upright_rel = lid ? kCapInsidePath : kCircleInsidePath;
  CloudPtr flat(new Cloud);
  CloudPtr upright(new Cloud);
  // A part without a point could never be measured: every step of the task
  // would answer without an angle for as long as it runs.
  const auto read_part = [&](const std::string& rel, const char* error_format, Cloud& cloud) {
    if (!ReadTemplateCloud(folder, rel, error_format, cloud)) return false;
    if (!cloud.empty()) return true;
    setup_error_ = FormatWithPath(error_format, folder + "/" + rel) + ": no points";
    LOG_ERROR("%s", setup_error_.c_str());
    return false;
  };
  if (!read_part(flat_rel, "read flat part cloud %s failed", *flat) ||
      !read_part(upright_rel, "read upright part cloud %s failed", *upright)) {
    return false;
  }
  flat_part = flat;
  upright_part = upright;
  ReadOtherPart(folder, task);
  if (config.save_debug) {
    const std::string flat_path = config.save_path + "/part_flat_ref.ply";
    const std::string upright_path = config.save_path + "/part_upright_ref.ply";
    if (!flat_part->empty()) pcl::io::savePLYFileBinary(flat_path, *flat_part);
    if (!upright_part->empty()) pcl::io::savePLYFileBinary(upright_path, *upright_part);
    LOG_INFO("debug: saved flat/upright part refs (%zu/%zu pts) to %s and %s", flat_part->size(),
             upright_part->size(), flat_path.c_str(), upright_path.c_str());
  }
  return true;
}

bool ToiletStatusPoints::BuildHingeGeometry() {
  hinge_axis_point = plane_constraint.axis_left;
  const Eigen::Vector3f diff = plane_constraint.axis_left - plane_constraint.axis_right;
  const float len = diff.norm();
  hinge_axis_n = len > 0.0f ? Eigen::Vector3f(diff / len) : diff;
  const Eigen::Vector3f v = Centroid(*flat_part) - hinge_axis_point;
  const Eigen::Vector3f perp = v - v.dot(hinge_axis_n) * hinge_axis_n;
  if (perp.norm() < 1e-6f) {
    LOG_ERROR("flat_part centroid too close to hinge axis, cannot compute ref direction");
    return false;
  }
  axis_ref1 = perp / perp.norm();
  axis_ref2 = hinge_axis_n.cross(axis_ref1);
  return true;
}

void ToiletStatusPoints::BuildAngleLut() {
  lut_step_deg = config.angle_lut_step_deg;
  lut_start_deg = plane_constraint.min_angle_deg;
  if (!config.occlusion_check_enable || flat_part->empty() || !(hinge_axis_n.norm() > 0.5f)) {
    return;
  }
  const float span =
      (plane_constraint.max_angle_deg - plane_constraint.min_angle_deg) / lut_step_deg;
  // Bounded so that a bad range or step cannot ask for an unbounded table.
  const float n_float = std::ceil(span) + 1.0f;
  const int n = std::isfinite(n_float) && n_float < 100000.0f ? static_cast<int>(n_float) : 0;
  for (int i = 0; i < n; ++i) {
    const float turn = DegToRad(i * lut_step_deg);
    std::vector<Eigen::Vector3f> entry;
    entry.reserve(flat_part->size());
    for (const auto& p : flat_part->points) {
      entry.push_back(TurnAboutHinge(hinge_axis_point, hinge_axis_n, p.getVector3fMap(), turn));
    }
    angle_lut.push_back(std::move(entry));
  }
  LOG_INFO("angle LUT built: %d steps x %zu pts (min=%.1f max=%.1f step=%.2f deg)", n,
           flat_part->size(), plane_constraint.min_angle_deg, plane_constraint.max_angle_deg,
           lut_step_deg);
}

bool ToiletStatusPoints::ReadMappingPoses(const std::string& folder) {
  const std::string dir = "traj/" + cur_name + "/";
  const std::string map_rel = dir + "base_footprint2map2d.json";
  const std::string arm_rel = dir + "base_frame_id2base_footprint.json";
  if (!LoadPoseJson(folder + "/" + map_rel, map_T_footprint_mapping)) {
    LOG_ERROR("load map_T_footprint_mapping from %s failed", (folder + "/" + map_rel).c_str());
    return false;
  }
  if (!LoadPoseJson(folder + "/" + arm_rel, footprint_T_armbase)) {
    LOG_ERROR("load footprint_T_armbase from %s failed", (folder + "/" + arm_rel).c_str());
    return false;
  }
  source_files_.push_back(map_rel);
  source_files_.push_back(arm_rel);
  mapping_loc_loaded = true;
  return true;
}

}  // namespace nuvexia::perception::toilet_status_points
