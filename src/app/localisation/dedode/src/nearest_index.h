// Exact single-nearest-neighbour search over a cloud, straight on FLANN's
// kd-tree. The tree is the one pcl::KdTreeFLANN builds (single kd-tree, at
// most 15 points a leaf, finite points only, exact search), so every query
// finds the same neighbour; but a query costs no OpenMP parallel region,
// which KdTreeFLANN::nearestKSearch opens for each one. Queries are const and
// may run on several threads at once.
#pragma once

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <flann/algorithms/dist.h>
#include <flann/algorithms/kdtree_single_index.h>

#include <memory>
#include <vector>

namespace nuvexia::perception::dedode {

class NearestIndex {
 public:
  explicit NearestIndex(const pcl::PointCloud<pcl::PointXYZ>& cloud);

  // Index into the cloud and squared distance of the point nearest (x, y, z);
  // false when there is none (no finite point, or a query that is not finite).
  bool Nearest(float x, float y, float z, int* index, float* squared_distance) const;

 private:
  using Tree = flann::KDTreeSingleIndex<flann::L2_Simple<float>>;
  std::vector<float> points_;     // x, y, z of each finite point, the tree's data
  std::vector<int> cloud_index_;  // index in the cloud of each of those points
  std::unique_ptr<Tree> tree_;
};

}  // namespace nuvexia::perception::dedode
