#include "bowlmask/bowlmask_config.h"

#include <stdexcept>

#include <yaml-cpp/yaml.h>

namespace nuvexia::perception::bowlmask {

const std::string KOpenLid = "open_lid";
const std::string KCloseLid = "close_lid";
const std::string KOpenSeat = "open_seat";
const std::string KCloseSeat = "close_seat";

void BowlmaskConfig::LoadConfigFromYaml(const std::string& path) {
  const YAML::Node doc = YAML::LoadFile(path);

  // The class table sizes the detector's per-label lists; without it every
  // label would be out of range, so refuse the file here, at start-up.
  const YAML::Node classes = doc["class"];
  if (!classes.IsMap() || classes.size() == 0) {
    throw std::invalid_argument("post-process file " + path + " has no \"class\" map");
  }
  class_names.clear();
  for (const auto& entry : classes) {
    class_names[entry.first.as<int>()] = entry.second.as<std::string>();
  }

  ignore_classes.clear();
  for (const auto& item : doc["ignore_classes"]) {
    ignore_classes.insert(item.as<int>());
  }

  merged_classes.clear();
  for (const auto& entry : doc["merged_classes"]) {
    merged_classes[entry.first.as<int>()] = entry.second.as<int>();
  }

  for (const auto& entry : doc["fine_class_sign_map"]) {
    fine_class_sign_map[entry.first.as<int>()] = entry.second.as<int>();
  }

  for (const auto& entry : doc["grasp_point_offset"]) {
    grasp_point_offset[entry.first.as<std::string>()] = entry.second.as<float>();
  }
}

}  // namespace nuvexia::perception::bowlmask
