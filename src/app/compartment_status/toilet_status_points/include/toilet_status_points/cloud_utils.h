// Point-cloud helpers of the compartment status engine: voxel thinning,
// azimuth/elevation depth cells, a template's direction and the projected
// area about a hinge.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

namespace nuvexia::perception::toilet_status_points {

struct HingeFrame;

using Cloud = pcl::PointCloud<pcl::PointXYZ>;
using CloudPtr = Cloud::Ptr;
using CloudConstPtr = Cloud::ConstPtr;

// One rotated copy of the moving part per angle step.
using AngleLut = std::vector<std::vector<Eigen::Vector3f>>;

// Cell key -> smallest range (metres) seen in that cell.
using DepthMap = std::unordered_map<int64_t, float>;

// Thins `in` on a voxel grid of edge `leaf` into `out` (which may be `in`).
// Fewer than 10 input points: ERROR line, false, `out` untouched.
bool VoxelFilter(const Cloud& in, Cloud& out, float leaf);

// Cell sizes (radians) and range window (metres) of a depth map.
struct DepthCellParams {
  float az_res = 0.0f;
  float el_res = 0.0f;
  float min_range = 0.0f;
  float max_range = 0.0f;
};

// Window of the engine's per-angle depth-map cache.
DepthCellParams CacheDepthCellParams(float az_res_deg, float el_res_deg, float min_range_m,
                                     float max_range_m);

// Window the plane solver derives for its own maps (its upper floor follows
// the lower limit, unlike the cache's).
DepthCellParams SolverDepthCellParams(float az_res_deg, float el_res_deg, float min_range_m,
                                      float max_range_m);

// Cell and range of v (a point relative to the origin). `range` is always
// written; false, cells untouched, outside the window or at the origin.
bool CalcDepthCell(const Eigen::Vector3f& v, const DepthCellParams& params, int& az_cell,
                   int& el_cell, float& range);

// Azimuth cell in the high 32 bits, the elevation cell's unsigned pattern low.
int64_t DepthCellKey(int az_cell, int el_cell);

// Puts point - origin into the map, keeping the nearest range per cell.
// True when it opened a new cell.
bool AddToDepthMap(const Eigen::Vector3f& point, const Eigen::Vector3f& origin,
                   const DepthCellParams& params, DepthMap& map);

// Unit direction, across the hinge, from its axis towards the centroid of
// the finite points of `part`; zero when there is none or the centroid lies
// on the axis.
Eigen::Vector3f CentroidDirection(const HingeFrame& hinge, const Cloud& part);

// Area (m²) of the convex outline of the points in (position along the axis,
// distance from the axis) coordinates. Fewer than 3 points give 0.
float CalcProjectedArea(const Cloud& cloud, const Eigen::Vector3f& axis_dir,
                        const Eigen::Vector3f& axis_point);
// Same for the listed points of `cloud` only.
float CalcProjectedArea(const Cloud& cloud, const std::vector<int>& indices,
                        const Eigen::Vector3f& axis_dir, const Eigen::Vector3f& axis_point);

}  // namespace nuvexia::perception::toilet_status_points
