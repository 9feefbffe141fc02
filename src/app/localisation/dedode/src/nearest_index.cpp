#include "nearest_index.h"

#include <cmath>
#include <limits>

namespace nuvexia::perception::dedode {
namespace {

// FLANN's single-neighbour result set (KNNSimpleResultSet of capacity 1: a
// point replaces the best only when strictly nearer) without its per-query
// heap allocation.
class NearestResult final : public flann::ResultSet<float> {
 public:
  bool full() const override { return found_ >= 0; }
  void addPoint(float distance, size_t index) override {
    if (distance >= best_) return;
    best_ = distance;
    found_ = static_cast<long>(index);
  }
  float worstDist() const override { return best_; }
  long found() const { return found_; }

 private:
  float best_ = std::numeric_limits<float>::max();
  long found_ = -1;
};

}  // namespace

NearestIndex::NearestIndex(const pcl::PointCloud<pcl::PointXYZ>& cloud) {
  points_.reserve(cloud.size() * 3);
  cloud_index_.reserve(cloud.size());
  for (size_t i = 0; i < cloud.size(); ++i) {
    const pcl::PointXYZ& p = cloud[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    points_.insert(points_.end(), {p.x, p.y, p.z});
    cloud_index_.push_back(static_cast<int>(i));
  }
  if (cloud_index_.empty()) return;
  tree_ = std::make_unique<Tree>(flann::Matrix<float>(points_.data(), cloud_index_.size(), 3),
                                 flann::KDTreeSingleIndexParams(15));
  tree_->buildIndex();
}

bool NearestIndex::Nearest(float x, float y, float z, int* index, float* squared_distance) const {
  if (!tree_) return false;
  const float query[3] = {x, y, z};
  NearestResult result;
  tree_->findNeighbors(result, query, flann::SearchParams(-1, 0.0f));
  if (result.found() < 0) return false;
  *squared_distance = result.worstDist();
  *index = cloud_index_[static_cast<size_t>(result.found())];
  return true;
}

}  // namespace nuvexia::perception::dedode
