#include "flexlid/nearlid_geometry.h"

#include <stdexcept>

#include "flexlid/nearlid.h"

namespace nuvexia::perception::nearlid {

Eigen::Vector3d AdjustNormalDirection(const Eigen::Vector3d& normal) {
  return segmentation::AdjustNormalDirection(normal, kUpAxis, kInAxis);
}

void modify_toilet_status(std::shared_ptr<nearlid_data::NearlidStatusResultData>& result) {
  if (!result) throw std::invalid_argument("modify_toilet_status needs a result record");
  segmentation::modify_toilet_status(result->lid, result->seat);
}

std::vector<MajorClassResult> Nearlid::ProcessPointCloudByMajorClass(
    const std::vector<std::vector<nearlid_data::LabeledPointCloud>>& point_lists,
    const std::unordered_map<int, std::string>& class_names,
    const std::unordered_set<int>& ignore_classes) {
  (void)class_names;  // grouping uses merged_classes
  static const std::unordered_map<int, int> kNoMerge;
  return segmentation::ExtractMajorClassPlanes(
      point_lists, config_ ? config_->merged_classes : kNoMerge, ignore_classes, kUpAxis, kInAxis);
}

}  // namespace nuvexia::perception::nearlid
