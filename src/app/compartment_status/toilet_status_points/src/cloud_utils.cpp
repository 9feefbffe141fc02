#include "toilet_status_points/cloud_utils.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <pcl/common/point_tests.h>
#include <pcl/filters/voxel_grid.h>

#include "logger/logger.h"
#include "toilet_status_points/hinge_geometry.h"

namespace nuvexia::perception::toilet_status_points {

namespace {

float RaisedTo(float value, float floor) { return value > floor ? value : floor; }

using AxisPair = std::pair<float, float>;  // (along the axis, distance from it)

AxisPair ToAxisPair(const pcl::PointXYZ& p, const Eigen::Vector3f& a, const Eigen::Vector3f& o) {
  const Eigen::Vector3f e = p.getVector3fMap() - o;
  const float s = e.dot(a);
  return {s, (e - s * a).norm()};
}

float Cross(const AxisPair& a, const AxisPair& b, const AxisPair& q) {
  return (b.first - a.first) * (q.second - a.second) - (b.second - a.second) * (q.first - a.first);
}

// Monotone chain hull (collinear points dropped), then the shoelace area.
// Non-finite pairs are left out: they have no place in the sort order.
float HullArea(std::vector<AxisPair> pts) {
  pts.erase(std::remove_if(pts.begin(), pts.end(),
                           [](const AxisPair& p) {
                             return !std::isfinite(p.first) || !std::isfinite(p.second);
                           }),
            pts.end());
  if (pts.size() < 3) return 0.0f;
  std::sort(pts.begin(), pts.end());
  std::vector<AxisPair> hull;
  for (const auto& q : pts) {
    while (hull.size() >= 2 && Cross(hull[hull.size() - 2], hull.back(), q) <= 0) hull.pop_back();
    hull.push_back(q);
  }
  const size_t lower = hull.size();
  for (size_t i = pts.size() - 1; i-- > 0;) {
    while (hull.size() > lower && Cross(hull[hull.size() - 2], hull.back(), pts[i]) <= 0) {
      hull.pop_back();
    }
    hull.push_back(pts[i]);
  }
  hull.pop_back();
  float sum = 0.0f;
  for (size_t i = 0; i < hull.size(); ++i) {
    const AxisPair& a = hull[i];
    const AxisPair& b = hull[(i + 1) % hull.size()];
    sum += a.first * b.second - b.first * a.second;
  }
  return std::abs(sum) / 2.0f;
}

}  // namespace

bool VoxelFilter(const Cloud& in, Cloud& out, float leaf) {
  if (in.size() < 10) {
    LOG_ERROR("pc in size %lu too small", static_cast<unsigned long>(in.size()));
    return false;
  }
  // The grid reads a copy, so `out` may be `in`. It skips points without a
  // finite position only in a cloud not flagged dense, and a cloud built
  // point by point keeps the flag whatever it holds.
  CloudPtr copy(new Cloud(in));
  copy->is_dense = false;
  pcl::VoxelGrid<pcl::PointXYZ> grid;
  grid.setInputCloud(copy);
  grid.setLeafSize(leaf, leaf, leaf);
  grid.filter(out);
  return true;
}

DepthCellParams CacheDepthCellParams(float az_res_deg, float el_res_deg, float min_range_m,
                                     float max_range_m) {
  DepthCellParams p;
  p.az_res = RaisedTo(DegToRad(az_res_deg), 1e-4f);
  p.el_res = RaisedTo(DegToRad(el_res_deg), 1e-4f);
  p.min_range = RaisedTo(min_range_m, 0.01f);
  p.max_range = RaisedTo(max_range_m, 0.11f);
  return p;
}

DepthCellParams SolverDepthCellParams(float az_res_deg, float el_res_deg, float min_range_m,
                                      float max_range_m) {
  DepthCellParams p;
  p.az_res = std::max(DegToRad(az_res_deg), 1e-4f);
  p.el_res = std::max(DegToRad(el_res_deg), 1e-4f);
  p.min_range = min_range_m > 0.01f ? min_range_m : 0.01f;
  const float floor = min_range_m > 0.01f ? min_range_m + 0.1f : 0.11f;
  p.max_range = std::max(max_range_m, floor);
  return p;
}

bool CalcDepthCell(const Eigen::Vector3f& v, const DepthCellParams& params, int& az_cell,
                   int& el_cell, float& range) {
  range = std::sqrt(v.x() * v.x() + v.y() * v.y() + v.z() * v.z());
  if (range < params.min_range || range > params.max_range || range < 1e-6f) return false;
  const float az = std::atan2(v.y(), v.x());
  const float el = std::atan2(v.z(), std::sqrt(v.x() * v.x() + v.y() * v.y()));
  az_cell = static_cast<int>(std::floor(az / params.az_res));
  el_cell = static_cast<int>(std::floor(el / params.el_res));
  return true;
}

int64_t DepthCellKey(int az_cell, int el_cell) {
  const uint64_t high = static_cast<uint64_t>(static_cast<uint32_t>(az_cell)) << 32;
  return static_cast<int64_t>(high | static_cast<uint32_t>(el_cell));
}

bool AddToDepthMap(const Eigen::Vector3f& point, const Eigen::Vector3f& origin,
                   const DepthCellParams& params, DepthMap& map) {
  int az = 0;
  int el = 0;
  float range = 0.0f;
  if (!CalcDepthCell(point - origin, params, az, el, range)) return false;
  auto [it, inserted] = map.emplace(DepthCellKey(az, el), range);
  if (!inserted && it->second > range) it->second = range;
  return inserted;
}

Eigen::Vector3f CentroidDirection(const HingeFrame& hinge, const Cloud& part) {
  Eigen::Vector3f sum = Eigen::Vector3f::Zero();
  size_t n = 0;
  for (const auto& p : part.points) {
    if (!pcl::isFinite(p)) continue;
    sum += p.getVector3fMap();
    ++n;
  }
  if (n == 0) return Eigen::Vector3f::Zero();
  const HingeCoords c = AboutHinge(hinge, sum / static_cast<float>(n));
  const float len = c.radial.norm();
  return len > 1e-6f ? Eigen::Vector3f(c.radial / len) : Eigen::Vector3f::Zero();
}

float CalcProjectedArea(const Cloud& cloud, const Eigen::Vector3f& axis_dir,
                        const Eigen::Vector3f& axis_point) {
  std::vector<AxisPair> pts;
  pts.reserve(cloud.size());
  for (const auto& p : cloud.points) pts.push_back(ToAxisPair(p, axis_dir, axis_point));
  return HullArea(std::move(pts));
}

float CalcProjectedArea(const Cloud& cloud, const std::vector<int>& indices,
                        const Eigen::Vector3f& axis_dir, const Eigen::Vector3f& axis_point) {
  std::vector<AxisPair> pts;
  pts.reserve(indices.size());
  for (int i : indices) pts.push_back(ToAxisPair(cloud.points[i], axis_dir, axis_point));
  return HullArea(std::move(pts));
}

}  // namespace nuvexia::perception::toilet_status_points
