// Masks of the decoded objects to labelled arm-base points, through the
// shared masks-to-points step.
#include <stdexcept>

#include "flexlid/nearlid.h"
#include "segmentation/geometry/mask_points.h"

namespace nuvexia::perception::nearlid {

std::vector<std::vector<nearlid_data::LabeledPointCloud>> Nearlid::GetPointCloudFromMasks(
    const std::vector<std::vector<nuvexia::model::Object>>& objects, const ImageMap& images,
    const cv::Matx33d& K, const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
    std::map<int, cv::Mat>& label_masks) {
  const auto& depth = images.at("depth");
  images.at("color");
  if (!depth) throw std::invalid_argument("depth image is missing");
  const size_t class_count = config_ ? config_->class_names.size() : 0;
  return segmentation::MasksToBasePoints(objects, *depth, K, q, t, class_count, label_masks);
}

}  // namespace nuvexia::perception::nearlid
