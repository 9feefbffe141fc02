#include "toilet_pose_info.h"

#include <cmath>
#include <exception>
#include <system_error>

#include "compartment/compartment_folder.h"
#include "logger/logger.h"

namespace nuvexia::perception {
namespace {

namespace fs = std::filesystem;

// The part sections in file and fine-class order, with their record fields.
struct PartSection {
  const char* name;
  ToiletPartPoseInfo ToiletInfo::*field;
};
const PartSection kPartSections[] = {{"lid_front", &ToiletInfo::lid_front},
                                     {"lid_back", &ToiletInfo::lid_back},
                                     {"seat_front", &ToiletInfo::seat_front},
                                     {"seat_back", &ToiletInfo::seat_back}};

// Rotation by a quaternion that is assumed unit: v + 2w(u x v) + 2u x (u x v).
Eigen::Vector3d Rotate(const Eigen::Quaterniond& q, const Eigen::Vector3d& v) {
  const Eigen::Vector3d u = q.vec();
  return v + 2.0 * q.w() * u.cross(v) + 2.0 * u.cross(u.cross(v));
}

// Conjugate over squared norm; all zeros for the zero quaternion.
Eigen::Quaterniond InverseOrZero(const Eigen::Quaterniond& q) {
  const double norm2 = q.squaredNorm();
  if (!(norm2 > 0.0)) return Eigen::Quaterniond(0.0, 0.0, 0.0, 0.0);
  const Eigen::Quaterniond c = q.conjugate();
  return Eigen::Quaterniond(c.w() / norm2, c.x() / norm2, c.y() / norm2, c.z() / norm2);
}

void CarryPart(const ToiletPartPoseInfo& in, const Eigen::Vector3d& t, const Eigen::Quaterniond& qi,
               ToiletPartPoseInfo& out) {
  out.axis_left_3d = Rotate(qi, in.axis_left_3d - t);
  out.axis_right_3d = Rotate(qi, in.axis_right_3d - t);
  out.grasp_point_3d = Rotate(qi, in.grasp_point_3d - t);
  out.grasp_point_pose = Rotate(qi, in.grasp_point_pose);
  out.open_angle_deg = in.open_angle_deg;
}

// The compartment folder of `toilet_id`, or a failed result naming the id.
LoadResult FindCompartmentFolder(const std::string& root, const std::string& toilet_id,
                                 std::string& folder) {
  const LoadResult missing{"Toilet ID folder does not exist: " + toilet_id, false};
  const auto resolved = compartment::ResolveCompartmentFolder(root, toilet_id);
  if (!resolved.ok) {
    LOG_WARN_FMT("toilet_id refused: {}", resolved.reason);
    return missing;
  }
  std::error_code ec;
  const bool exists = fs::exists(resolved.path, ec);
  if (ec) {
    LOG_WARN_FMT("toilet_id folder {} cannot be queried: {}", resolved.path, ec.message());
    return {"Toilet ID folder cannot be read: " + toilet_id + ": " + ec.message(), false};
  }
  if (!exists || !fs::is_directory(resolved.path, ec)) {
    LOG_WARN_FMT("toilet_id has no folder at {}", resolved.path);
    return missing;
  }
  folder = resolved.path;
  return {"", true};
}

}  // namespace

Eigen::Vector3d ReadVector3d(const YAML::Node& node) {
  const double x = node[0].as<double>();
  const double y = node[1].as<double>();
  const double z = node[2].as<double>();
  return Eigen::Vector3d(x, y, z);
}

bool LoadOnePose(const YAML::Node& node, ToiletPartPoseInfo& pose, std::string& err) {
  try {
    pose.axis_left_3d = ReadVector3d(node["axis_left_3d"]);
    pose.axis_right_3d = ReadVector3d(node["axis_right_3d"]);
    pose.grasp_point_3d = ReadVector3d(node["grasp_point_3d"]);
    pose.grasp_point_pose = ReadVector3d(node["grasp_point_pose"]);
    pose.open_angle_deg = node["open_angle_deg"].as<double>();
  } catch (const std::exception& e) {
    err = std::string("Error reading pose: ") + e.what();
    return false;
  }
  return true;
}

bool LoadToiletPose(const YAML::Node& node, ToiletPoseInfo& pose, std::string& err) {
  try {
    pose.up_axis = ReadVector3d(node["up_axis"]);
    pose.in_axis = ReadVector3d(node["in_axis"]);
  } catch (const std::exception& e) {
    err = std::string("Error reading pose: ") + e.what();
    return false;
  }
  return true;
}

bool MergeYamlFilesFromPaths(const std::vector<fs::path>& paths, YAML::Node& merged,
                             std::string* query_error) {
  merged.reset(YAML::Node());
  bool loaded = false;
  for (const fs::path& path : paths) {
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (ec) {
      LOG_INFO_FMT("Failed to parse {}: {}", path.string(), ec.message());
      if (query_error != nullptr) *query_error = path.string() + ": " + ec.message();
      return false;
    }
    if (!exists) {
      LOG_INFO_FMT("File does not exist: {}", path.string());
      continue;
    }
    try {
      const YAML::Node document = YAML::LoadFile(path.string());
      for (auto it = document.begin(); it != document.end(); ++it) {
        merged[it->first.as<std::string>()] = it->second;
      }
      loaded = true;
    } catch (const std::exception& e) {
      LOG_INFO_FMT("Failed to parse {}: {}", path.string(), e.what());
    }
  }
  return loaded;
}

LoadResult LoadToiletPoseInfo(const std::string& root, const std::string& toilet_id,
                              ToiletInfo& info) {
  std::string folder;
  const LoadResult found = FindCompartmentFolder(root, toilet_id, folder);
  if (!found.second) return found;

  std::vector<fs::path> candidates;
  for (const std::string& sub : kPoseInfoFolders) {
    candidates.push_back(fs::path(folder) / sub / kPoseInfoFileName);
  }
  YAML::Node merged;
  std::string query_error;
  if (!MergeYamlFilesFromPaths(candidates, merged, &query_error)) {
    std::string message = "toilet_pose_info.yaml load failed in " + folder;
    if (!query_error.empty()) message += ": " + query_error;
    return {message, false};
  }

  const YAML::Node& document = merged;
  for (const PartSection& part : kPartSections) {
    const std::string name = part.name;
    std::string err;
    const YAML::Node section = document[name];
    if (!section.IsDefined() || !LoadOnePose(section, info.*part.field, err)) {
      return {"Missing or invalid " + name + ": " + err, false};
    }
  }
  std::string err;
  const YAML::Node pose = document["toilet_pose"];
  if (!pose.IsDefined() || !LoadToiletPose(pose, info.toilet_pose, err)) {
    return {"Missing or invalid toilet pose: " + err, false};
  }
  return {"", true};
}

LoadResult LoadLocationFromYaml(const YAML::Node& request, Eigen::Vector3d& t,
                                Eigen::Quaterniond& q) {
  if (!request.IsMap() || !request["translation"].IsDefined() || !request["rotation"].IsDefined()) {
    return {"Missing 'translation' or 'rotation' in pose", false};
  }
  const YAML::Node translation = request["translation"];
  const YAML::Node rotation = request["rotation"];
  if (!translation.IsSequence() || translation.size() != 3) {
    return {"Translation must be a list of 3 numbers", false};
  }
  if (!rotation.IsSequence() || rotation.size() != 4) {
    return {"Rotation must be a list of 4 numbers (w, x, y, z)", false};
  }
  const Eigen::Vector3d translation_read = ReadVector3d(translation);
  const Eigen::Quaterniond read(rotation[0].as<double>(), rotation[1].as<double>(),
                                rotation[2].as<double>(), rotation[3].as<double>());
  // A non-finite position would spread into every reference point.
  if (!translation_read.allFinite()) {
    return {"Translation must be a list of 3 finite numbers", false};
  }
  // A location is a rigid pose: scale is dropped, a zero or broken rotation refused.
  const double norm = read.norm();
  if (!std::isfinite(norm) || norm < 1e-6) {
    return {"Rotation must be a non-zero quaternion (w, x, y, z)", false};
  }
  t = translation_read;
  q = read.normalized();
  return {"", true};
}

void TransformToArmBaseLink(const ToiletInfo& in, const Eigen::Vector3d& t,
                            const Eigen::Quaterniond& q, ToiletInfo& out) {
  const Eigen::Quaterniond qi = InverseOrZero(q);
  for (const PartSection& part : kPartSections) {
    CarryPart(in.*part.field, t, qi, out.*part.field);
  }
  out.toilet_pose.up_axis = Rotate(qi, in.toilet_pose.up_axis);
  out.toilet_pose.in_axis = Rotate(qi, in.toilet_pose.in_axis);
  out.valid = true;
}

}  // namespace nuvexia::perception
