// Instance masks and a depth image to labelled base-frame points.
#pragma once

#include <cstddef>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "segmentation/geometry/part_records.h"
#include "segmentation/geometry/mask_search.h"
#include "segmentation/model/object.h"

namespace nuvexia::perception::segmentation {

// Merges the masks of the first batch image's detections per label into
// masks (OR with what masks already holds) and back-projects every masked
// pixel with a depth reading (millimetres; 0 and the sensor's out-of-range
// value 65535 are none) through K, then q·p + t, in one pass for all labels.
// Returns class_count slots; slot L holds one LabeledPointCloud for a present
// label L (object_index = its rank among present labels), else nothing.
// Labels outside 0..class_count-1 are skipped with a warning. Throws
// std::runtime_error("Mask and depth size mismatch.") when a mask and the
// depth image differ in size, and std::invalid_argument for a depth image
// that is not 16-bit single channel or a mask in masks that is not 8-bit.
std::vector<std::vector<LabeledPointCloud>> MasksToBasePoints(
    const std::vector<std::vector<nuvexia::model::Object>>& objects, const cv::Mat& depth,
    const cv::Matx33d& K, const Eigen::Quaterniond& q, const Eigen::Vector3d& t, size_t class_count,
    LabelMasks& masks);

}  // namespace nuvexia::perception::segmentation
