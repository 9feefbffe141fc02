#include "toilet_status_points/pose_info.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "logger/logger.h"
#include "toilet_status_points/toilet_status_points.h"

namespace nuvexia::perception::toilet_status_points {

namespace fs = std::filesystem;

bool ReadVector3f(const YAML::Node& node, Eigen::Vector3f& out) {
  if (!node.IsDefined() || !node.IsSequence() || node.size() != 3) return false;
  const float x = node[0].as<float>();
  const float y = node[1].as<float>();
  const float z = node[2].as<float>();
  out = Eigen::Vector3f(x, y, z);
  return true;
}

bool ReadVector3fKey(const YAML::Node& map, const std::string& key, Eigen::Vector3f& out) {
  const YAML::Node node = map[key];
  if (!node.IsDefined() || node.IsNull()) return false;
  return ReadVector3f(node, out);
}

YAML::Node LoadYamlFile(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw std::runtime_error("not a regular file: " + path);
  return YAML::LoadFile(path);
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  return !ec && fs::exists(st);
}

std::string RelativeToFolder(const std::string& folder, const std::string& path) {
  const std::string prefix = folder + "/";
  return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

namespace {

struct PoseInfoChoice {
  std::string back_state;
  std::string back_section;
  std::string fallback_section;
  std::string front_folder;
  std::string front_section;
};

PoseInfoChoice ChooseSections(const std::string& task) {
  if (task == "open_lid" || task == "close_lid" || task == "open_cap" || task == "close_cap") {
    return {"cover_open", "lid_back", "lid", "pcd/close", "lid_front"};
  }
  return {"open", "seat_back", "seat", "cover_open", "seat_front"};
}

std::string FirstExisting(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    if (PathExists(c)) return c;
  }
  return {};
}

// A printf format of text arguments filled in.
template <typename... Texts>
std::string Formatted(const char* format, const Texts&... texts) {
  const int n = std::snprintf(nullptr, 0, format, std::string(texts).c_str()...);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::snprintf(out.data(), out.size() + 1, format, std::string(texts).c_str()...);
  return out;
}

bool LoadGuarded(const std::string& path, YAML::Node& doc, std::string& error) {
  try {
    doc = LoadYamlFile(path);
    return true;
  } catch (const std::exception& e) {
    error = Formatted("failed to parse %s: %s", path, std::string(e.what()));
    return false;
  }
}

bool IsScalarKey(const YAML::Node& section, const char* key) {
  return section.IsMap() && section[key].IsDefined() && section[key].IsScalar();
}

}  // namespace

PartPoseInfo ReadPartPoseInfo(const std::string& folder, const std::string& task) {
  PartPoseInfo r;
  PlaneConstraint& pc = r.constraint;
  const PoseInfoChoice c = ChooseSections(task);
  const std::string file = "toilet_pose_info.yaml";

  const std::string back_path = FirstExisting(
      {folder + "/pcd/" + c.back_state + "/" + file, folder + "/" + c.back_state + "/" + file});
  if (back_path.empty()) {
    r.error = Formatted("toilet_pose_info.yaml not found in %s/%s", folder, c.back_state);
    return r;
  }
  YAML::Node back;
  if (!LoadGuarded(back_path, back, r.error)) return r;
  YAML::Node section = back[c.back_section];
  if (!section.IsDefined()) section = back[c.fallback_section];
  if (!section.IsDefined()) {
    r.error = Formatted("missing %s in %s", c.back_section, back_path);
    return r;
  }
  if (!ReadVector3fKey(section, "axis_left_3d", pc.axis_left) ||
      !ReadVector3fKey(section, "axis_right_3d", pc.axis_right)) {
    r.error = Formatted("invalid axis_left_3d/axis_right_3d in %s", back_path);
    return r;
  }
  const YAML::Node pose = back["toilet_pose"];
  if (!pose.IsDefined() || !ReadVector3fKey(pose, "up_axis", pc.up_axis)) {
    r.error = Formatted("invalid toilet_pose.up_axis in %s", back_path);
    return r;
  }
  if (!IsScalarKey(section, "open_angle_deg")) {
    r.error = Formatted("missing open_angle_deg in %s of %s", c.back_section, back_path);
    return r;
  }
  pc.open_angle_deg = section["open_angle_deg"].as<float>();
  pc.max_angle_deg = pc.open_angle_deg;

  const std::string front_path = FirstExisting(
      {folder + "/" + c.front_folder + "/" + file, folder + "/pcd/" + c.front_folder + "/" + file});
  if (front_path.empty()) {
    r.error = Formatted("front toilet_pose_info.yaml not found in %s/%s", folder, c.front_folder);
    return r;
  }
  YAML::Node front;
  if (!LoadGuarded(front_path, front, r.error)) return r;
  r.front_section = front[c.front_section];
  if (!r.front_section.IsDefined() || !IsScalarKey(r.front_section, "open_angle_deg")) {
    r.error = Formatted("missing %s.open_angle_deg in %s", c.front_section, front_path);
    return r;
  }
  pc.min_angle_deg = r.front_section["open_angle_deg"].as<float>();
  pc.valid = true;
  r.back_path = back_path;
  r.front_path = front_path;
  return r;
}

bool ToiletStatusPoints::LoadPlaneConstraintFromYaml(const std::string& folder,
                                                     const std::string& task) {
  plane_constraint = PlaneConstraint{};
  const PartPoseInfo info = ReadPartPoseInfo(folder, task);
  plane_constraint = info.constraint;
  if (!info.error.empty()) {
    LOG_ERROR("%s", info.error.c_str());
    return false;
  }
  const PlaneConstraint& pc = plane_constraint;
  pose_info_back_path_ = info.back_path;
  pose_info_front_path_ = info.front_path;
  LOG_INFO(
      "loaded plane constraint from %s for task %s, open_angle_deg=%.3f, angle_range=[%.1f, "
      "%.1f] deg",
      info.back_path.c_str(), task.c_str(), pc.open_angle_deg, pc.min_angle_deg, pc.max_angle_deg);

  handle_pt_valid = false;
  Eigen::Vector3f handle;
  if (ReadVector3fKey(info.front_section, "handle_left_3d", handle) ||
      ReadVector3fKey(info.front_section, "handle_right_3d", handle)) {
    handle_pt = handle;
    handle_pt_valid = true;
    LOG_INFO("handle_pt loaded: [%.4f, %.4f, %.4f]", handle.x(), handle.y(), handle.z());
  } else {
    LOG_WARN("no valid handle_left_3d/handle_right_3d in %s", info.front_path.c_str());
  }
  return true;
}

}  // namespace nuvexia::perception::toilet_status_points
