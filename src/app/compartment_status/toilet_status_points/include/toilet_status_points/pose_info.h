// Small YAML readers of the engine's pose-information and cache files.
#pragma once

#include <string>

#include <Eigen/Core>
#include <yaml-cpp/yaml.h>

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

}  // namespace nuvexia::perception::toilet_status_points
