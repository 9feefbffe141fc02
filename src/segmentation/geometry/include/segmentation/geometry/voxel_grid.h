// Voxel grid with 64-bit voxel coordinates and per-voxel point counts.
//
// pcl::VoxelGrid packs a voxel's three indices into one 32-bit integer; a
// cloud whose extent divided by the leaf overflows it (a handful of points
// tens of metres away at a 2 cm leaf) is passed back unfiltered with only a
// warning. This grid keeps the same semantics (one centroid per occupied
// voxel, voxels ordered by z, then y, then x index) for any finite extent.
#pragma once

#include <cstdint>
#include <vector>

#include "segmentation/geometry/cloud_utils.h"

namespace nuvexia::perception::segmentation {

struct VoxelCells {
  CloudPtr centroids;            // one point per occupied voxel: mean of its points
  std::vector<uint32_t> counts;  // input points in each voxel, parallel to centroids
};

// Voxels of side leaf (metres) aligned to multiples of leaf. Points with a
// non-finite coordinate, or farther than about 1e15 leaves from the origin,
// are left out. A leaf that is not positive gives no voxels.
VoxelCells VoxeliseWithCounts(const PointList& points, double leaf);
VoxelCells VoxeliseWithCounts(const pcl::PointCloud<pcl::PointXYZ>& cloud, double leaf);

}  // namespace nuvexia::perception::segmentation
