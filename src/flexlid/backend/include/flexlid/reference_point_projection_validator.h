// Checks a reference point of the arm base frame against what the camera sees:
// the point is carried into the camera frame, projected with the pinhole model
// and looked up in a segmentation mask of the part.
//
// Header component: compiled into libflexlid and into the offline handle
// checker (CMake target `reference_point_projection_validator`).
#pragma once

#include <cmath>
#include <string>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "logger/logger.h"

namespace nuvexia::perception::nearlid {

struct ProjectionValidationResult {
  bool success = false;  // projection inside the image and on a non-zero mask pixel
  Eigen::Vector2d pixel = Eigen::Vector2d::Zero();         // (u, v) before rounding, pixels
  Eigen::Vector3d camera_point = Eigen::Vector3d::Zero();  // camera frame, metres
  bool in_bounds = false;  // the rounded pixel lies inside the mask image
  bool in_mask = false;    // the mask value at the rounded pixel is non-zero
  std::string message;     // reason of a failure; empty when the projection lies in the image
};

// True when both focal lengths are positive; cx and cy are not checked.
inline bool validate_camera_info(const Eigen::Matrix3d& K) {
  const double fx = K(0, 0);
  const double fy = K(1, 1);
  if (fx <= 0.0 || fy <= 0.0) {
    LOG_WARN_FMT("相机焦距无效: fx={}, fy={}", fx, fy);
    return false;
  }
  return true;
}

namespace projection_detail {

inline ProjectionValidationResult Refuse(ProjectionValidationResult result, const char* message) {
  result.message = message;
  LOG_WARN_FMT("参考点验证失败: {}", result.message);
  return result;
}

}  // namespace projection_detail

// point: arm base frame, metres. mask: CV_8UC1 in the camera's pixel grid,
// non-zero on the part. K: intrinsics (fx K(0,0), cx K(0,2), fy K(1,1),
// cy K(1,2)). q, t: the camera pose in the arm base frame (camera point c maps
// to q·c + t). Every failure is a result with `success` false; nothing throws.
inline ProjectionValidationResult validate_and_project(const Eigen::Vector3d& point,
                                                       const cv::Mat& mask,
                                                       const Eigen::Matrix3d& K,
                                                       const Eigen::Quaterniond& q,
                                                       const Eigen::Vector3d& t) {
  using projection_detail::Refuse;
  ProjectionValidationResult result;
  if (mask.empty()) return Refuse(result, "分割mask为空");
  if (mask.type() != CV_8UC1) return Refuse(result, "分割mask格式不是CV_8U");
  if (!validate_camera_info(K)) return Refuse(result, "相机内参无效");

  // Eigen's inverse is the conjugate over the squared norm (zero for a zero q).
  const Eigen::Vector3d c = q.inverse().toRotationMatrix() * (point - t);
  result.camera_point = c;
  LOG_DEBUG_FMT("坐标变换: base=[{:.4f}, {:.4f}, {:.4f}] → camera=[{:.4f}, {:.4f}, {:.4f}]",
                point.x(), point.y(), point.z(), c.x(), c.y(), c.z());
  if (!(c.z() > 0.0)) return Refuse(result, "点在相机后方 (Z <= 0)");

  const double u = K(0, 0) * c.x() / c.z() + K(0, 2);
  const double v = K(1, 1) * c.y() / c.z() + K(1, 2);
  result.pixel = Eigen::Vector2d(u, v);
  // Halves away from zero; a far-off projection must not overflow the cast.
  const double ur = std::round(u);
  const double vr = std::round(v);
  const long ui = std::isfinite(ur) && std::fabs(ur) < 1e9 ? static_cast<long>(ur) : -1;
  const long vi = std::isfinite(vr) && std::fabs(vr) < 1e9 ? static_cast<long>(vr) : -1;
  LOG_DEBUG_FMT("3D点投影到2D: ({}, {})", ui, vi);

  if (ui >= 0 && ui < mask.cols && vi >= 0 && vi < mask.rows) {
    result.in_bounds = true;
    result.in_mask = mask.at<unsigned char>(static_cast<int>(vi), static_cast<int>(ui)) != 0;
    result.success = result.in_mask;
    LOG_INFO_FMT("参考点投影验证: pixel=[{}, {}], 在分割内={}", ui, vi,
                 result.in_mask ? "YES" : "NO");
    return result;
  }
  result.message = "投影超出图像边界";
  LOG_DEBUG_FMT("投影超出边界: pixel=[{}, {}], bounds=[0-{}, 0-{}]", ui, vi, mask.cols - 1,
                mask.rows - 1);
  return result;
}

// The same with K in OpenCV form.
inline bool validate_camera_info(const cv::Matx33d& K) {
  Eigen::Matrix3d k;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) k(r, c) = K(r, c);
  return validate_camera_info(k);
}

inline ProjectionValidationResult validate_and_project(const Eigen::Vector3d& point,
                                                       const cv::Mat& mask, const cv::Matx33d& K,
                                                       const Eigen::Quaterniond& q,
                                                       const Eigen::Vector3d& t) {
  Eigen::Matrix3d k;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) k(r, c) = K(r, c);
  return validate_and_project(point, mask, k, q, t);
}

}  // namespace nuvexia::perception::nearlid
