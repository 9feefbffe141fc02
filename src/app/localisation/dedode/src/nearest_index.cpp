#include "nearest_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nuvexia::perception::dedode {
namespace {

// Cell edge in units of the cloud's point spacing: a query near the cloud
// then finds its nearest point among the few cells around it.
constexpr double kCellsPerSpacing = 2.0;
constexpr size_t kSpacingSamples = 256;
constexpr double kMaxCellStretch = 4.0;
// A memo settles a search only with room to spare far beyond float rounding.
constexpr double kMemoSlack = 1.0e-5;
constexpr double kMemoFloor = 1.0e-9;  // metres

// FLANN's single-neighbour result set (KNNSimpleResultSet of capacity 1: a
// point replaces the best only when strictly nearer) without its per-query
// heap allocation. With `skip_zero`, points at distance 0 do not count.
class NearestResult final : public flann::ResultSet<float> {
 public:
  explicit NearestResult(bool skip_zero = false) : skip_zero_(skip_zero) {}
  bool full() const override { return found_ >= 0; }
  void addPoint(float distance, size_t index) override {
    if (distance >= best_ || (skip_zero_ && distance == 0.0f)) return;
    best_ = distance;
    found_ = static_cast<long>(index);
  }
  float worstDist() const override { return best_; }
  long found() const { return found_; }

 private:
  bool skip_zero_;
  float best_ = std::numeric_limits<float>::max();
  long found_ = -1;
};

double Distance(const float* a, const float* b) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double d = static_cast<double>(a[k]) - static_cast<double>(b[k]);
    sum += d * d;
  }
  return std::sqrt(sum);
}

// Median distance from a point to its nearest distinct point, over an even
// sample of the points; 0 when no point has a distinct neighbour.
template <class Tree>
double Spacing(const Tree& tree, const std::vector<float>& points) {
  const size_t n = points.size() / 3;
  const size_t step = std::max<size_t>(1, n / kSpacingSamples);
  std::vector<float> gaps;
  for (size_t i = 0; i < n; i += step) {
    NearestResult result(true);
    tree.findNeighbors(result, &points[3 * i], flann::SearchParams(-1, 0.0f));
    if (result.found() >= 0) gaps.push_back(std::sqrt(result.worstDist()));
  }
  if (gaps.empty()) return 0.0;
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  return gaps[gaps.size() / 2];
}

// How far a point may move while its nearest point, `reach` away, stays the
// nearest, every other point lying at least `clear` away: after a move m it is
// at most reach + m from it and the others at least clear - m away, and the
// first must stay nearer with room to spare. Negative when there is none.
double Room(double reach, double clear) {
  return (clear - reach * (1.0 + kMemoSlack) - kMemoFloor) / (2.0 + kMemoSlack);
}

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
  // Without a spacing (one point, or copies of one) the grid's size cap decides.
  const double cell = kCellsPerSpacing * Spacing(*tree_, points_);
  grid_ = std::make_unique<CellGrid>(points_, cell);
  // A few far points stretch the grid's box: its capped cells would then hold
  // so many points that the tree alone is quicker.
  if (cell > 0.0 && grid_->cell() > kMaxCellStretch * cell) grid_.reset();
}

bool NearestIndex::Nearest(float x, float y, float z, int* index, float* squared_distance,
                           Memo* memo) const {
  if (!tree_) return false;
  const float query[3] = {x, y, z};
  if (memo && FromMemo(query, *memo, index, squared_distance)) return true;
  const CellGrid::Found found = grid_ ? grid_->Nearest(query) : CellGrid::Found{};
  if (found.slot < 0) {
    if (memo) memo->slot = -1;
    return FromTree(query, index, squared_distance);
  }
  if (memo)
    *memo = {{x, y, z}, found.slot, Room(Distance(query, grid_->Point(found.slot)), found.clear)};
  *index = cloud_index_[static_cast<size_t>(grid_->Source(found.slot))];
  *squared_distance = found.squared;
  return true;
}

bool NearestIndex::FromMemo(const float* query, const Memo& memo, int* index,
                            float* squared_distance) const {
  if (!grid_ || memo.slot < 0 || !(memo.room > 0.0)) return false;
  double moved = 0.0;  // squared
  for (int k = 0; k < 3; ++k) {
    const double d = static_cast<double>(query[k]) - static_cast<double>(memo.at[k]);
    moved += d * d;
  }
  if (!(moved < memo.room * memo.room)) return false;
  const float* p = grid_->Point(memo.slot);
  *squared_distance = flann::L2_Simple<float>()(query, p, 3);
  *index = cloud_index_[static_cast<size_t>(grid_->Source(memo.slot))];
  return true;
}

bool NearestIndex::FromTree(const float* query, int* index, float* squared_distance) const {
  NearestResult result;
  tree_->findNeighbors(result, query, flann::SearchParams(-1, 0.0f));
  if (result.found() < 0) return false;
  *squared_distance = result.worstDist();
  *index = cloud_index_[static_cast<size_t>(result.found())];
  return true;
}

}  // namespace nuvexia::perception::dedode
