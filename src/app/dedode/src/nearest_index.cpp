#include "nearest_index.h"

#include <cmath>

namespace nuvexia::perception::dedode {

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
  flann::KNNSimpleResultSet<float> result(1);
  tree_->findNeighbors(result, query, flann::SearchParams(-1, 0.0f));
  if (result.size() < 1) return false;
  size_t found = 0;
  result.copy(&found, squared_distance, 1);
  *index = cloud_index_[found];
  return true;
}

}  // namespace nuvexia::perception::dedode
