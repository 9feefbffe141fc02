#include "segmentation/geometry/mask_search.h"

#include <cmath>
#include <limits>

#include "logger/logger.h"

namespace nuvexia::perception::segmentation {

namespace {

constexpr double kEdgeKeep = 0.04;  // a single edge ends this far from the point

Eigen::Vector3d AxisDirection(const Eigen::Vector3d& axis_a, const Eigen::Vector3d& axis_b) {
  const Eigen::Vector3d d = axis_b - axis_a;
  const double n2 = d.squaredNorm();
  return n2 > 0.0 ? Eigen::Vector3d(d / std::sqrt(n2)) : d;
}

// Camera-frame point: (point - t) rotated by q's inverse (conjugate over the
// squared norm, the zero quaternion for a zero q).
Eigen::Vector3d ToCamera(const Eigen::Vector3d& point, const Eigen::Quaterniond& q,
                         const Eigen::Vector3d& t) {
  return q.inverse() * (point - t);
}

double Nan() { return std::numeric_limits<double>::quiet_NaN(); }

// First step (1-based) whose candidate leaves the mask, scaled back by one
// step; NaN when every step stays on the mask.
double WalkToEdge(const Eigen::Vector3d& point, const Eigen::Vector3d& dir, int label,
                  const cv::Matx33d& K, const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
                  const LabelMasks& masks, double step, int max_steps) {
  for (int i = 1; i <= max_steps; ++i) {
    if (ProjectAndCheckPoint(point + i * step * dir, label, K, q, t, masks) != kOnMask)
      return (i - 1) * step;
  }
  return Nan();
}

}  // namespace

Eigen::Vector2d ProjectPointToImage(const Eigen::Vector3d& point, const Eigen::Quaterniond& q,
                                    const Eigen::Vector3d& t, const cv::Matx33d& K) {
  const Eigen::Vector3d c = q.toRotationMatrix().transpose() * (point - t);
  if (c.z() <= 0.0) return Eigen::Vector2d(-1.0, -1.0);
  return Eigen::Vector2d(K(0, 0) * c.x() / c.z() + K(0, 2), K(1, 1) * c.y() / c.z() + K(1, 2));
}

int CheckPointMaskStatus(const Eigen::Vector3d& point, int label, const cv::Matx33d& K,
                         const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
                         const LabelMasks& masks, Eigen::Vector2d* pixel) {
  const auto it = masks.find(label);
  if (it == masks.end()) return kNoMask;
  const Eigen::Vector3d c = ToCamera(point, q, t);
  if (!(c.z() > 0.0)) return kBehindCamera;
  const double u = c.x() * K(0, 0) / c.z() + K(0, 2);
  const double v = c.y() * K(1, 1) / c.z() + K(1, 2);
  const cv::Mat& mask = it->second;
  // Negated "inside" tests also send NaN coordinates outside.
  if (!(u >= 0.0 && v >= 0.0 && u < mask.cols && v < mask.rows)) return kOutsideImage;
  if (pixel != nullptr) *pixel = Eigen::Vector2d(u, v);
  const int row = static_cast<int>(v);
  const int col = static_cast<int>(u);
  // Masks are 8-bit single channel; read the first byte of the pixel.
  return mask.ptr<uint8_t>(row)[static_cast<size_t>(col) * mask.elemSize()] != 0 ? kOnMask
                                                                                 : kOffMask;
}

int ProjectAndCheckPoint(const Eigen::Vector3d& point, int label, const cv::Matx33d& K,
                         const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
                         const LabelMasks& masks, Eigen::Vector2d* pixel) {
  Eigen::Vector2d px = ProjectPointToImage(point, q, t, K);
  const int status = CheckPointMaskStatus(point, label, K, q, t, masks, &px);
  switch (status) {
    case kOnMask:
      LOG_INFO_FMT("✅ 点在 mask 内, 投影像素 = [{:.2f}, {:.2f}]", px.x(), px.y());
      break;
    case kOffMask:
      LOG_INFO_FMT("⚠️ 点在图像内但不在 mask 内, 投影像素 = [{:.2f}, {:.2f}]",
                   px.x(), px.y());
      break;
    case kOutsideImage:
      LOG_INFO_FMT("🚫 点投影在图像外部");
      break;
    case kBehindCamera:
      LOG_INFO_FMT("🔙 点位于相机后方");
      break;
    default:
      LOG_INFO_FMT("❌ 未找到 label = {} 对应的 mask", label);
      break;
  }
  if (pixel != nullptr) *pixel = px;
  return status;
}

Eigen::Vector3d MoveGraspPointAlongAxis(const Eigen::Vector3d& point, const Eigen::Vector3d& axis_a,
                                        const Eigen::Vector3d& axis_b, double distance) {
  return point + distance * AxisDirection(axis_a, axis_b);
}

std::pair<double, double> MeasureMaskEdgeDistance(const Eigen::Vector3d& point,
                                                  const Eigen::Vector3d& axis_a,
                                                  const Eigen::Vector3d& axis_b, int label,
                                                  const cv::Matx33d& K, const Eigen::Quaterniond& q,
                                                  const Eigen::Vector3d& t, const LabelMasks& masks,
                                                  double step, int max_steps) {
  const Eigen::Vector3d dir = AxisDirection(axis_a, axis_b);
  const double right = WalkToEdge(point, dir, label, K, q, t, masks, step, max_steps);
  LOG_INFO_FMT("    向右探索了 {} m", right);
  const double left = WalkToEdge(point, -dir, label, K, q, t, masks, step, max_steps);
  LOG_INFO_FMT("    向左探索了 {} m", left);
  return {left, right};
}

double OptimizeGraspPointInMask(const Eigen::Vector3d& point, const Eigen::Vector3d& axis_a,
                                const Eigen::Vector3d& axis_b, int label, const cv::Matx33d& K,
                                const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
                                const LabelMasks& masks, double step, int max_steps) {
  const Eigen::Vector3d dir = AxisDirection(axis_a, axis_b);
  int status = kNoMask;
  const int steps = max_steps < 1 ? 0 : max_steps;
  for (int i = 0; i <= 2 * steps; ++i) {
    // 0, -1, +1, -2, +2, ...
    const int k = (i == 0) ? 0 : ((i % 2 == 1) ? -(i + 1) / 2 : i / 2);
    status = ProjectAndCheckPoint(point + k * step * dir, label, K, q, t, masks);
    if (status == kOnMask) {
      if (k == 0) {
        LOG_INFO_FMT("    抓取点本身位于 mask 内");
      } else {
        LOG_INFO_FMT("    抓取点优化成功, 位于 mask 内, 步长为 = {}", k);
      }
      return k * step;
    }
    if (status == kOutsideImage || status == kBehindCamera) {
      LOG_INFO_FMT("    抓取点已移出图像范围或在相机后方, 停止优化, 迭代次数 = {}", k);
      return Nan();
    }
  }
  LOG_INFO_FMT("    抓取点优化结束, 未找到优化点, 最终状态 = {}, 迭代次数 = {}", status, max_steps);
  return Nan();
}

std::optional<double> ComputeAdjustedGraspDistance(double left, double right,
                                                   const std::string& task) {
  const bool is_close = task.find("close") != std::string::npos;
  const bool has_left = !std::isnan(left);
  const bool has_right = !std::isnan(right);
  if (!has_left && !has_right) {
    LOG_INFO_FMT("  没有找到左右边缘点，抓取点过于靠内");
    return std::nullopt;
  }
  if (!has_left) {
    if (is_close && right > kEdgeKeep) {
      LOG_INFO_FMT("  [close] 只有右边缘，但距离 >4cm，保持不动");
      return 0.0;
    }
    const double r = right - kEdgeKeep;
    LOG_INFO_FMT("  只有右边缘点，抓取点向内 4cm 最终距离 = {:.3f}", r);
    return r;
  }
  if (!has_right) {
    if (is_close && left > kEdgeKeep) {
      LOG_INFO_FMT("  [close] 只有左边缘，但距离 >4cm，保持不动");
      return 0.0;
    }
    const double r = kEdgeKeep - left;
    LOG_INFO_FMT("  只有左边缘点，抓取点向内 4cm 最终距离 = {:.3f}", r);
    return r;
  }
  if (is_close) {
    const double r = (right - left) / 2.0;
    LOG_INFO_FMT("  [close] 左右均存在，使用中心点 1/2 距离 = {:.3f}", r);
    return r;
  }
  const double r = right / 3.0 - 2.0 * left / 3.0;
  LOG_INFO_FMT("  左右边缘点均存在，抓取点靠左侧 1/3 最终距离 = {:.3f}", r);
  return r;
}

}  // namespace nuvexia::perception::segmentation
