#include "segmentation/geometry/local_frame.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <opencv2/imgproc.hpp>

#include "logger/logger.h"

namespace nuvexia::perception::segmentation {

namespace {

constexpr double kPi = 3.141592653589793;

// Unit vector of v (2-D or 3-D); v itself when it has no length.
template <typename V>
V UnitVector(const V& v) {
  const double n2 = v.squaredNorm();
  return n2 > 0.0 ? V(v / std::sqrt(n2)) : v;
}

// Supported: at least min_points (and at least one) points within radius.
bool Supported(const std::vector<Eigen::Vector2d>& points, const Eigen::Vector2d& c, double radius,
               int min_points) {
  const int needed = std::max(min_points, 1);
  const double r2 = radius * radius;
  int count = 0;
  for (const auto& p : points) {
    if ((p - c).squaredNorm() <= r2 && ++count >= needed) return true;
  }
  return false;
}

}  // namespace

Eigen::Matrix4d BuildLocalFrame(const Eigen::Vector3d& normal, const Eigen::Vector3d& y_hint,
                                const Eigen::Vector3d& origin) {
  const Eigen::Vector3d z = UnitVector(normal);
  const Eigen::Vector3d y = UnitVector(Eigen::Vector3d(y_hint - y_hint.dot(z) * z));
  const Eigen::Vector3d x = y.cross(z);
  Eigen::Matrix4d frame = Eigen::Matrix4d::Identity();
  frame.block<3, 1>(0, 0) = x;
  frame.block<3, 1>(0, 1) = y;
  frame.block<3, 1>(0, 2) = z;
  frame.block<3, 1>(0, 3) = origin;
  LOG_DEBUG_FMT("原始坐标系为:");
  LOG_DEBUG_FMT("  y_hint = [{:.3f}, {:.3f}, {:.3f}]", y_hint.x(), y_hint.y(), y_hint.z());
  LOG_DEBUG_FMT("  normal_z = [{:.3f}, {:.3f}, {:.3f}]", normal.x(), normal.y(), normal.z());
  LOG_DEBUG_FMT("计算得到的局部坐标系:");
  LOG_DEBUG_FMT("  x = [{:.3f}, {:.3f}, {:.3f}]", x.x(), x.y(), x.z());
  LOG_DEBUG_FMT("  y = [{:.3f}, {:.3f}, {:.3f}]", y.x(), y.y(), y.z());
  LOG_DEBUG_FMT("  z = [{:.3f}, {:.3f}, {:.3f}]", z.x(), z.y(), z.z());
  return frame;
}

Eigen::Vector3d TransformLocalToGlobal(const Eigen::Matrix4d& frame, const Eigen::Vector2d& point) {
  return (frame * Eigen::Vector4d(point.x(), point.y(), 0.0, 1.0)).head<3>();
}

Eigen::Vector3d TransformLocal2DPointToGlobal3D(const Eigen::Vector2d& point,
                                                const Eigen::Matrix4d& frame) {
  return TransformLocalToGlobal(frame, point);
}

std::vector<Eigen::Vector2d> ProjectToLocalXY(const std::vector<Eigen::Vector3d>& points,
                                              const Eigen::Matrix4d& frame) {
  const Eigen::Matrix4d inverse = frame.inverse();
  std::vector<Eigen::Vector2d> out;
  out.reserve(points.size());
  for (const auto& p : points) out.push_back((inverse * p.homogeneous()).head<2>());
  return out;
}

OrientedBoundingBox FitOrientedBoundingBox(const std::vector<Eigen::Vector2d>& points) {
  OrientedBoundingBox box;
  if (points.empty()) return box;
  std::vector<cv::Point2f> pts;
  pts.reserve(points.size());
  for (const auto& p : points)
    pts.emplace_back(static_cast<float>(p.x()), static_cast<float>(p.y()));
  const cv::RotatedRect rect = cv::minAreaRect(pts);
  cv::Point2f raw[4];
  rect.points(raw);
  std::vector<Eigen::Vector2d> c(4);
  for (int i = 0; i < 4; ++i) c[i] = Eigen::Vector2d(raw[i].x, raw[i].y);

  int r = 0;
  for (int i = 1; i < 4; ++i) {
    if (c[i].x() > c[r].x()) r = i;
  }
  int n = -1;
  for (int i = 0; i < 4; ++i) {
    if (i == r) continue;
    if (n < 0 || (c[i] - c[r]).squaredNorm() < (c[n] - c[r]).squaredNorm()) n = i;
  }
  std::vector<int> others;
  for (int i = 0; i < 4; ++i) {
    if (i != r && i != n) others.push_back(i);
  }
  // Near side: larger y first, N first on equal y.
  if (c[r].y() > c[n].y()) {
    box.corners = {c[r], c[n]};
  } else {
    box.corners = {c[n], c[r]};
  }
  // Far side: larger y first, the later corner first on equal y.
  if (c[others[0]].y() > c[others[1]].y()) {
    box.corners.push_back(c[others[0]]);
    box.corners.push_back(c[others[1]]);
  } else {
    box.corners.push_back(c[others[1]]);
    box.corners.push_back(c[others[0]]);
  }
  box.center = Eigen::Vector2d(rect.center.x, rect.center.y);
  box.size = Eigen::Vector2d(rect.size.width, rect.size.height);
  box.angle_rad = static_cast<double>(rect.angle) * kPi / 180.0;
  return box;
}

std::optional<Eigen::Vector2d> FindGraspPointFromOBB(const std::vector<Eigen::Vector2d>& points,
                                                     const OrientedBoundingBox& box, double offset,
                                                     double radius, int min_points, int max_steps,
                                                     double step) {
  LOG_DEBUG_FMT("OrientedBoundingBox:");
  LOG_DEBUG_FMT("  center = [{:.3f}, {:.3f}]", box.center.x(), box.center.y());
  LOG_DEBUG_FMT("  size   = [w={:.3f}, h={:.3f}]", box.size.x(), box.size.y());
  LOG_DEBUG_FMT("  angle_rad = {:.3f} rad", box.angle_rad);
  LOG_DEBUG_FMT("  corners:");
  for (size_t i = 0; i < box.corners.size(); ++i) {
    LOG_DEBUG_FMT("    corner[{}] = [{:.3f}, {:.3f}]", i, box.corners[i].x(), box.corners[i].y());
  }
  if (box.corners.size() < 4) return std::nullopt;
  const auto& k = box.corners;
  const Eigen::Vector2d u = UnitVector(Eigen::Vector2d(k[1] - k[0]));
  const Eigen::Vector2d v = UnitVector(Eigen::Vector2d((k[0] + k[1]) / 2.0 - (k[2] + k[3]) / 2.0));
  const Eigen::Vector2d base = (k[2] + k[3]) / 2.0;
  LOG_DEBUG_FMT("  grasp base = [{:.3f}, {:.3f}]", base.x(), base.y());

  const Eigen::Vector2d p0 = base + offset * v;
  if (Supported(points, p0, radius, min_points)) {
    const Eigen::Vector2d p1 = p0 + step * v;
    return Supported(points, p1, radius, min_points) ? p1 : p0;
  }
  for (int i = 1; i < max_steps; ++i) {
    for (const double s : {1.0, -1.0}) {
      const Eigen::Vector2d c = p0 + s * i * step * u;
      if (!Supported(points, c, radius, min_points)) continue;
      const Eigen::Vector2d c2 = c + s * step * u;
      return Supported(points, c2, radius, min_points) ? c2 : c;
    }
  }
  return std::nullopt;
}

double ComputeSignedDeg(const Eigen::Vector3d& normal, const Eigen::Vector3d& up,
                        const Eigen::Vector3d& in) {
  const double c = std::clamp(normal.dot(up), -1.0, 1.0);
  const double a = std::acos(c) * 180.0 / kPi;
  return normal.dot(in) >= 0.0 ? a : -a;
}

void SavePointCloudAsPLY(const std::string& path, const std::vector<Eigen::Vector3d>& points) {
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out.is_open()) {
    LOG_WARN("Cannot open file: %s", path.c_str());
    return;
  }
  out << "ply\n"
      << "format ascii 1.0\n"
      << "element vertex " << points.size() << "\n"
      << "property float x\n"
      << "property float y\n"
      << "property float z\n"
      << "end_header\n";
  for (const auto& p : points) out << p.x() << " " << p.y() << " " << p.z() << "\n";
}

}  // namespace nuvexia::perception::segmentation
