// Small YAML readers of the engine's pose-information and cache files.
#pragma once

#include <string>

#include <Eigen/Core>
#include <yaml-cpp/yaml.h>

#include "toilet_status_points/records.h"

namespace nuvexia::perception::toilet_status_points {

// A defined sequence of exactly 3 elements, each converted to float, gives
// true and writes all three at once. An element that does not convert
// raises YAML's conversion exception.
bool ReadVector3f(const YAML::Node& node, Eigen::Vector3f& out);

// `key` of `map`; a missing key or a null value gives false.
bool ReadVector3fKey(const YAML::Node& map, const std::string& key, Eigen::Vector3f& out);

// Loads a YAML file that must be a regular file (yaml-cpp misbehaves on
// directories). Raises YAML::Exception or std::runtime_error on failure.
YAML::Node LoadYamlFile(const std::string& path);

// True when something exists at the path; an undeterminable status is false.
bool PathExists(const std::string& path);

// `path` relative to `folder` when it lies inside it, else as given.
std::string RelativeToFolder(const std::string& folder, const std::string& path);

// What the task folder's toilet_pose_info.yaml files say of the part that
// `task` moves: its hinge ends, the up axis and its angle range (the front
// and back open angles).
struct PartPoseInfo {
  // `valid` only when every value was read; otherwise what was read before
  // the failing step.
  PlaneConstraint constraint;
  std::string back_path;  // the files it came from
  std::string front_path;
  YAML::Node front_section;  // the handle points live there
  std::string error;         // why it could not be read, the text the engine logs
};

// Reads the part's back and front sections (the lid's for "open_lid",
// "close_lid", "open_cap" and "close_cap", the seat's for any other task).
// YAML conversion errors after the files were loaded pass out as
// YAML::Exception.
PartPoseInfo ReadPartPoseInfo(const std::string& folder, const std::string& task);

}  // namespace nuvexia::perception::toilet_status_points
