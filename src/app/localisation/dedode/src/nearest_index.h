// Exact single-nearest-neighbour search over a cloud. The answer is always the
// one pcl::KdTreeFLANN gives (its tree: single kd-tree, at most 15 points a
// leaf, finite points only, exact search): a cell grid answers the queries
// whose neighbourhood settles the nearest point beyond rounding, and that very
// kd-tree, queried straight on FLANN without KdTreeFLANN's OpenMP region per
// query, answers the rest (ties among them), or all of them when a few far
// points would stretch the grid too thin. A point searched again and again
// while it moves (the optimiser's camera points) may carry a Memo of its last
// search, which settles the next one without any search while the point has
// moved less than the room its last search found. Queries are const and may
// run on several threads at once, each Memo on one thread at a time.
#pragma once

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <flann/algorithms/dist.h>
#include <flann/algorithms/kdtree_single_index.h>

#include <memory>
#include <vector>

#include "cell_grid.h"

namespace nuvexia::perception::dedode {

class NearestIndex {
 public:
  // The last settled search of one moving point.
  struct Memo {
    float at[3] = {0.0f, 0.0f, 0.0f};  // where the point was
    int slot = -1;                     // its nearest point in the grid; -1: nothing to reuse
    double room = 0.0;                 // it stays the nearest while the point moves less (metres)
  };

  explicit NearestIndex(const pcl::PointCloud<pcl::PointXYZ>& cloud);

  // Index into the cloud and squared distance of the point nearest (x, y, z);
  // false when there is none (no finite point, or a query that is not finite).
  // With a memo, reads and updates it.
  bool Nearest(float x, float y, float z, int* index, float* squared_distance,
               Memo* memo = nullptr) const;

 private:
  using Tree = flann::KDTreeSingleIndex<flann::L2_Simple<float>>;
  bool FromMemo(const float* query, const Memo& memo, int* index, float* squared_distance) const;
  bool FromTree(const float* query, int* index, float* squared_distance) const;

  std::vector<float> points_;     // x, y, z of each finite point, the tree's data
  std::vector<int> cloud_index_;  // index in the cloud of each of those points
  std::unique_ptr<Tree> tree_;
  std::unique_ptr<CellGrid> grid_;
};

}  // namespace nuvexia::perception::dedode
