#include "segmentation/geometry/mask_points.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "logger/logger.h"

namespace nuvexia::perception::segmentation {

namespace {

constexpr double kBig = std::numeric_limits<double>::max();

struct Box {
  Eigen::Vector3d lo = Eigen::Vector3d::Constant(kBig);
  Eigen::Vector3d hi = Eigen::Vector3d::Constant(-kBig);
  void Add(const Eigen::Vector3d& p) {
    lo = lo.cwiseMin(p);
    hi = hi.cwiseMax(p);
  }
};

void CheckSameSize(const cv::Mat& mask, const cv::Mat& depth) {
  if (mask.rows != depth.rows || mask.cols != depth.cols)
    throw std::runtime_error("Mask and depth size mismatch.");
}

// Depth the sensor reports when it has no reading in range.
constexpr uint16_t kInvalidFarDepth = 65535;

struct LabelPoints {
  int label = 0;
  const cv::Mat* mask = nullptr;
  std::vector<Eigen::Vector3d> points;
  Box cam_box;
  Box base_box;
};

// Back-projects every pixel of any label's mask whose depth is a reading
// (neither 0 nor the far-invalid value) and appends it, in row-major order,
// to each label whose mask holds the pixel. The boxes are kept only for the
// debug log.
void LiftMaskedPixels(const cv::Mat& depth, const cv::Matx33d& K, const Eigen::Quaterniond& q,
                      const Eigen::Vector3d& t, bool keep_boxes, std::vector<LabelPoints>& labels) {
  if (labels.empty()) return;
  // The quaternion-vector product (a + w s + r x s, s = 2 r x a) is linear
  // in a: take it once as a matrix.
  Eigen::Matrix3d rotation;
  for (int i = 0; i < 3; ++i) rotation.col(i) = q * Eigen::Vector3d::Unit(i);
  const double fx = K(0, 0), fy = K(1, 1), cx = K(0, 2), cy = K(1, 2);
  std::vector<const uint8_t*> rows(labels.size());
  std::vector<uint8_t> any(static_cast<size_t>(depth.cols) + 8, 0);

  for (int v = 0; v < depth.rows; ++v) {
    for (size_t k = 0; k < labels.size(); ++k) rows[k] = labels[k].mask->ptr<uint8_t>(v);
    std::copy(rows[0], rows[0] + depth.cols, any.begin());
    for (size_t k = 1; k < labels.size(); ++k)
      for (int u = 0; u < depth.cols; ++u) any[static_cast<size_t>(u)] |= rows[k][u];
    const uint16_t* d = depth.ptr<uint16_t>(v);
    const double y_scale = (static_cast<double>(v) - cy) / fy;
    for (int u = 0; u < depth.cols; ++u) {
      // Most of a row lies outside every mask: step over empty words.
      uint64_t word = 0;
      if (u + 8 <= depth.cols && (std::memcpy(&word, any.data() + u, 8), word == 0)) {
        u += 7;
        continue;
      }
      if (any[static_cast<size_t>(u)] == 0 || d[u] == 0 || d[u] == kInvalidFarDepth) continue;
      const double z = static_cast<double>(static_cast<float>(d[u]) / 1000.0f);
      const Eigen::Vector3d c((static_cast<double>(u) - cx) * z / fx, y_scale * z, z);
      const Eigen::Vector3d p = rotation * c + t;
      for (size_t k = 0; k < labels.size(); ++k) {
        if (rows[k][u] == 0) continue;
        labels[k].points.push_back(p);
        if (keep_boxes) {
          labels[k].cam_box.Add(c);
          labels[k].base_box.Add(p);
        }
      }
    }
  }
}

void LogBoxes(const LabelPoints& entry) {
  const Box& cam_box = entry.cam_box;
  const Box& base_box = entry.base_box;
  LOG_DEBUG_FMT("  cam 3D 点最小坐标 = [{:.3f}, {:.3f}, {:.3f}]", cam_box.lo.x(), cam_box.lo.y(),
                cam_box.lo.z());
  LOG_DEBUG_FMT("  cam 3D 点最大坐标 = [{:.3f}, {:.3f}, {:.3f}]", cam_box.hi.x(), cam_box.hi.y(),
                cam_box.hi.z());
  LOG_DEBUG_FMT("  base 3D 点最小坐标 = [{:.3f}, {:.3f}, {:.3f}]", base_box.lo.x(), base_box.lo.y(),
                base_box.lo.z());
  LOG_DEBUG_FMT("  base 3D 点最大坐标 = [{:.3f}, {:.3f}, {:.3f}]", base_box.hi.x(), base_box.hi.y(),
                base_box.hi.z());
}

}  // namespace

std::vector<std::vector<LabeledPointCloud>> MasksToBasePoints(
    const std::vector<std::vector<nuvexia::model::Object>>& objects, const cv::Mat& depth,
    const cv::Matx33d& K, const Eigen::Quaterniond& q, const Eigen::Vector3d& t, size_t class_count,
    LabelMasks& masks) {
  std::vector<std::vector<LabeledPointCloud>> result(class_count);
  if (objects.empty()) return result;
  if (depth.type() != CV_16UC1)
    throw std::invalid_argument("Depth image must be 16-bit single channel.");

  for (const auto& object : objects.front()) {
    const int label = object.label;
    if (label < 0 || static_cast<size_t>(label) >= class_count) {
      LOG_WARN_FMT("detection label {} is not in the class table ({} entries), skipped", label,
                   class_count);
      continue;
    }
    if (object.mask.empty() || object.mask.type() != CV_8UC1) {
      LOG_WARN_FMT("detection of label {} has no 8-bit mask, skipped", label);
      continue;
    }
    CheckSameSize(object.mask, depth);
    auto it = masks.find(label);
    if (it != masks.end()) {
      CheckSameSize(it->second, depth);
      cv::bitwise_or(it->second, object.mask, it->second);
    } else {
      masks.emplace(label, object.mask.clone());
    }
  }

  // One pass over the image for all labels: each masked pixel is lifted once
  // and handed to every label whose mask holds it.
  std::vector<LabelPoints> labels;
  for (const auto& [label, mask] : masks) {
    CheckSameSize(mask, depth);
    if (mask.type() != CV_8UC1) throw std::invalid_argument("Label masks must be 8-bit.");
    labels.push_back({label, &mask, {}, {}, {}});
    labels.back().points.reserve(static_cast<size_t>(cv::countNonZero(mask)));
  }
  LiftMaskedPixels(depth, K, q, t, quorvane::log_detail::Enabled(quorvane::log_detail::kDebug),
                   labels);

  int index = 0;
  for (auto& entry : labels) {
    LogBoxes(entry);
    if (entry.label >= 0 && static_cast<size_t>(entry.label) < class_count) {
      LabeledPointCloud cloud;
      cloud.object_index = index;
      cloud.label = entry.label;
      cloud.points = std::move(entry.points);
      result[static_cast<size_t>(entry.label)].push_back(std::move(cloud));
    }
    ++index;
  }
  return result;
}

}  // namespace nuvexia::perception::segmentation
