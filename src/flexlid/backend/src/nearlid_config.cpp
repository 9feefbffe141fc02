#include "flexlid/nearlid_config.h"

#include <yaml-cpp/yaml.h>

#include "flexlid/nearlid_data.h"

namespace nuvexia::perception::nearlid {

const std::string KOpenLid = "open_lid";
const std::string KCloseLid = "close_lid";
const std::string KOpenSeat = "open_seat";
const std::string KCloseSeat = "close_seat";

Eigen::Vector3d kUpAxis(0.0, 0.0, 1.0);
Eigen::Vector3d kInAxis(-1.0, 0.0, 0.0);

namespace {

// A null scalar reads as the text "null".
std::string Text(const YAML::Node& node) { return node.IsNull() ? "null" : node.as<std::string>(); }

}  // namespace

void NearlidConfig::LoadConfigFromYaml(const std::string& path) {
  const YAML::Node doc = YAML::LoadFile(path);

  class_names.clear();
  for (const auto& entry : doc["class"]) {
    class_names[entry.first.as<int>()] = Text(entry.second);
  }
  ignore_classes.clear();
  for (const auto& item : doc["ignore_classes"]) ignore_classes.insert(item.as<int>());

  merged_classes.clear();
  for (const auto& entry : doc["merged_classes"]) {
    merged_classes[entry.first.as<int>()] = entry.second.as<int>();
  }
  // These two add to what the caller's record held.
  for (const auto& entry : doc["fine_class_sign_map"]) {
    fine_class_sign_map[entry.first.as<int>()] = entry.second.as<int>();
  }
  for (const auto& entry : doc["grasp_point_offset"]) {
    grasp_point_offset[Text(entry.first)] = entry.second.as<float>();
  }
}

}  // namespace nuvexia::perception::nearlid

namespace nuvexia::perception::nearlid_data {

NearlidResData::NearlidResData() : nuvexia::utils::DataBase("nearlid_res_data", 0.0) {}

NearlidResData::~NearlidResData() = default;

}  // namespace nuvexia::perception::nearlid_data
