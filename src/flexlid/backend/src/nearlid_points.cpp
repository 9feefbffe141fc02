// Masks of the decoded objects to labelled arm-base points.
#include <limits>
#include <stdexcept>

#include "flexlid/nearlid.h"
#include "logger/logger.h"

namespace nuvexia::perception::nearlid {

std::vector<std::vector<nearlid_data::LabeledPointCloud>> Nearlid::GetPointCloudFromMasks(
    const std::vector<std::vector<nuvexia::model::Object>>& objects, const ImageMap& images,
    const cv::Matx33d& K, const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
    std::map<int, cv::Mat>& label_masks) {
  const size_t class_count = config_ ? config_->class_names.size() : 0;
  std::vector<std::vector<nearlid_data::LabeledPointCloud>> result(class_count);
  const auto& depth_ptr = images.at("depth");
  images.at("color");
  if (!depth_ptr || depth_ptr->type() != CV_16UC1)
    throw std::invalid_argument("Depth image must be 16-bit single channel.");
  const cv::Mat& depth = *depth_ptr;
  if (objects.empty()) return result;
  for (const auto& object : objects.front()) {
    if (object.label < 0 || static_cast<size_t>(object.label) >= class_count) {
      LOG_WARN_FMT("detection label {} is not in the class table ({} entries), skipped",
                   object.label, class_count);
      continue;
    }
    auto it = label_masks.find(object.label);
    if (it == label_masks.end()) {
      label_masks.emplace(object.label, object.mask.clone());
    } else {
      cv::bitwise_or(it->second, object.mask, it->second);
    }
  }
  const double fx = K(0, 0), fy = K(1, 1), cx = K(0, 2), cy = K(1, 2);
  int index = 0;
  for (const auto& [label, mask] : label_masks) {
    if (mask.rows != depth.rows || mask.cols != depth.cols)
      throw std::runtime_error("Mask and depth size mismatch.");
    nearlid_data::LabeledPointCloud cloud;
    cloud.object_index = index++;
    cloud.label = label;
    for (int v = 0; v < mask.rows; ++v) {
      const uint8_t* m = mask.ptr<uint8_t>(v);
      const uint16_t* d = depth.ptr<uint16_t>(v);
      for (int u = 0; u < mask.cols; ++u) {
        if (m[u] == 0 || d[u] == 0) continue;
        const double z = static_cast<double>(static_cast<float>(d[u]) / 1000.0f);
        const Eigen::Vector3d p((u - cx) * z / fx, (v - cy) * z / fy, z);
        cloud.points.push_back(q * p + t);
      }
    }
    result[static_cast<size_t>(label)].push_back(std::move(cloud));
  }
  return result;
}

}  // namespace nuvexia::perception::nearlid
