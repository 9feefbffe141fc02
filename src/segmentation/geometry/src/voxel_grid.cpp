#include "segmentation/geometry/voxel_grid.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>
#include <unordered_map>

namespace nuvexia::perception::segmentation {

namespace {

// Voxel indices beyond this are no sensor reading; it keeps the float to
// integer conversion defined.
constexpr float kMaxIndex = 1e15f;

struct VoxelKey {
  int64_t x = 0, y = 0, z = 0;
  bool operator==(const VoxelKey& o) const { return x == o.x && y == o.y && z == o.z; }
  // The order pcl::VoxelGrid emits its voxels in.
  bool operator<(const VoxelKey& o) const { return std::tie(z, y, x) < std::tie(o.z, o.y, o.x); }
};

struct VoxelKeyHash {
  size_t operator()(const VoxelKey& k) const {
    uint64_t h = static_cast<uint64_t>(k.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(k.y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(k.z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
  }
};

struct Accumulator {
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  uint32_t count = 0;
};

// floor(coordinate * inverse_leaf) as pcl::VoxelGrid takes it, in single
// precision; false when out of range or NaN.
bool IndexOf(float coordinate, float inverse_leaf, int64_t* index) {
  const float scaled = coordinate * inverse_leaf;
  if (!(std::abs(scaled) < kMaxIndex)) return false;
  // Truncation and a step down for negative fractions: std::floor is a
  // library call on baseline x86-64 and this loop runs once per point.
  int64_t i = static_cast<int64_t>(scaled);
  if (static_cast<float>(i) > scaled) --i;
  *index = i;
  return true;
}

// point(i) gives the i-th point in single precision, as a PCL cloud holds it.
template <typename PointAt>
VoxelCells Voxelise(size_t count, const PointAt& point, double leaf) {
  VoxelCells cells;
  cells.centroids.reset(new pcl::PointCloud<pcl::PointXYZ>);
  if (!(leaf > 0.0)) return cells;
  const float inverse_leaf = 1.0f / static_cast<float>(leaf);

  std::unordered_map<VoxelKey, size_t, VoxelKeyHash> slot_of;
  std::vector<VoxelKey> keys;
  std::vector<Accumulator> voxels;
  VoxelKey last;
  size_t last_slot = SIZE_MAX;
  for (size_t i = 0; i < count; ++i) {
    const Eigen::Vector3f p = point(i);
    VoxelKey key;
    if (!IndexOf(p.x(), inverse_leaf, &key.x) || !IndexOf(p.y(), inverse_leaf, &key.y) ||
        !IndexOf(p.z(), inverse_leaf, &key.z))
      continue;
    // Neighbouring pixels mostly share a voxel: skip the lookup for them.
    if (last_slot == SIZE_MAX || !(key == last)) {
      const auto [it, added] = slot_of.try_emplace(key, voxels.size());
      if (added) {
        keys.push_back(key);
        voxels.emplace_back();
      }
      last = key;
      last_slot = it->second;
    }
    voxels[last_slot].sum += p.cast<double>();
    ++voxels[last_slot].count;
  }

  std::vector<size_t> order(voxels.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  cells.centroids->points.reserve(order.size());
  cells.counts.reserve(order.size());
  for (size_t slot : order) {
    const Eigen::Vector3d mean = voxels[slot].sum / static_cast<double>(voxels[slot].count);
    cells.centroids->points.emplace_back(static_cast<float>(mean.x()), static_cast<float>(mean.y()),
                                         static_cast<float>(mean.z()));
    cells.counts.push_back(voxels[slot].count);
  }
  cells.centroids->width = static_cast<uint32_t>(cells.centroids->points.size());
  cells.centroids->height = 1;
  cells.centroids->is_dense = true;
  return cells;
}

}  // namespace

VoxelCells VoxeliseWithCounts(const PointList& points, double leaf) {
  return Voxelise(
      points.size(), [&](size_t i) { return points[i].cast<float>().eval(); }, leaf);
}

VoxelCells VoxeliseWithCounts(const pcl::PointCloud<pcl::PointXYZ>& cloud, double leaf) {
  return Voxelise(
      cloud.points.size(), [&](size_t i) { return cloud.points[i].getVector3fMap().eval(); }, leaf);
}

}  // namespace nuvexia::perception::segmentation
