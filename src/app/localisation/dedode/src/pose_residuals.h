// The three scalar residuals of the pose optimiser. Each gathers distances at
// the pose (rotation block r, translation block t), keeps the k smallest and
// yields their mean; an evaluation fails (returns false) when too little is
// gathered or the mean exceeds kMaxMeanDistance. Neighbour choices use the
// value part only; with Jets the derivative is that of the kept distances.
#pragma once

#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <algorithm>
#include <vector>

#include "dedode/pose_opt.h"
#include "nearest_index.h"

namespace nuvexia::perception::dedode::residual {

constexpr double kMaxMeanDistance = 10.0;
constexpr size_t kMinPairs = 10;
constexpr size_t kMinPairsKept = 20;
constexpr size_t kMinCloudPoints = 10;
constexpr size_t kMinPlanePoints = 20;

inline double ValuePart(double v) { return v; }
template <int N>
double ValuePart(const ceres::Jet<double, N>& v) {
  return v.a;
}

// |v|, with a zero derivative at the origin instead of sqrt's infinite one.
template <typename T>
T Norm(const T& x, const T& y, const T& z) {
  const T sq = x * x + y * y + z * z;
  return ValuePart(sq) > 0.0 ? ceres::sqrt(sq) : T(0.0);
}

// The pose as a rotation matrix (built once per evaluation) and a
// translation; Move gives R p + t for a float point.
template <typename T>
class RigidMotion {
 public:
  RigidMotion(const T* r, const T* t) : t_(t) {
    ceres::AngleAxisToRotationMatrix(r, ceres::ColumnMajorAdapter3x3(r_));
  }
  void Move(const Eigen::Vector3f& p, T* q) const {
    const double x = p.x(), y = p.y(), z = p.z();
    for (int i = 0; i < 3; ++i) q[i] = r_[i] * x + r_[i + 3] * y + r_[i + 6] * z + t_[i];
  }

 private:
  T r_[9];  // column-major
  const T* t_;
};

// Mean of the k smallest of `d`; false when k is 0 or the mean exceeds the limit.
template <typename T>
bool TrimmedMean(std::vector<T>& d, size_t k, T* mean) {
  if (k == 0 || k > d.size()) return false;
  if (k < d.size()) {
    std::nth_element(d.begin(), d.begin() + (k - 1), d.end(),
                     [](const T& a, const T& b) { return ValuePart(a) < ValuePart(b); });
  }
  T sum(0.0);
  for (size_t i = 0; i < k; ++i) sum += d[i];
  const T m = sum / T(double(k));
  if (ValuePart(m) > kMaxMeanDistance) return false;
  *mean = m;
  return true;
}

// Mean of every distance added, summed in order as TrimmedMean sums them when
// it keeps all; no list is kept.
template <typename T>
class MeanOfAll {
 public:
  void Add(const T& d) {
    sum_ += d;
    ++count_;
  }
  // False with fewer than `least` distances or a mean above the limit.
  bool Result(size_t least, T* mean) const {
    if (count_ == 0 || count_ < least) return false;
    const T m = sum_ / T(double(count_));
    if (ValuePart(m) > kMaxMeanDistance) return false;
    *mean = m;
    return true;
  }

 private:
  T sum_ = T(0.0);
  size_t count_ = 0;
};

// How many pair distances the point-pair term keeps: n * ratio (float,
// truncated), raised to 20, capped at n.
inline size_t PairsKept(size_t n, float ratio) {
  size_t k = static_cast<size_t>(std::max(0.0f, static_cast<float>(n) * ratio));
  return std::min(std::max(k, kMinPairsKept), n);
}

struct PointToPointResidual {
  std::vector<Eigen::Vector3f> camera_points;
  std::vector<Eigen::Vector3f> map_points;
  float error_ratio;

  template <typename T>
  bool operator()(const T* r, const T* t, T* residual) const {
    const size_t n = std::min(camera_points.size(), map_points.size());
    if (n == 0) return false;
    const size_t k = PairsKept(n, error_ratio);
    if (k < kMinPairs) return false;
    const RigidMotion<T> motion(r, t);
    std::vector<T> d;
    d.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      T q[3];
      motion.Move(camera_points[i], q);
      const Eigen::Vector3f& w = map_points[i];
      d.push_back(Norm(T(q[0] - double(w.x())), T(q[1] - double(w.y())), T(q[2] - double(w.z()))));
    }
    return TrimmedMean(d, k, residual);
  }

  static ceres::CostFunction* Create(const std::vector<Eigen::Vector3f>& camera_points,
                                     const std::vector<Eigen::Vector3f>& map_points,
                                     float error_ratio) {
    return new ceres::AutoDiffCostFunction<PointToPointResidual, 1, 3, 3>(
        new PointToPointResidual{camera_points, map_points, error_ratio});
  }
};

// Nearest neighbour of a moved point (rounded to float); false when none lies
// strictly closer than `min_distance`. `memo`: the point's last search.
template <typename T>
bool NearestWithin(const NearestIndex& index, const T* q, float min_distance,
                   NearestIndex::Memo* memo, int* found) {
  float squared = 0.0f;
  if (!index.Nearest(static_cast<float>(ValuePart(q[0])), static_cast<float>(ValuePart(q[1])),
                     static_cast<float>(ValuePart(q[2])), found, &squared, memo)) {
    return false;
  }
  return squared < min_distance * min_distance;
}

// One memo per camera point, kept by a residual between its evaluations: the
// solver evaluates a residual block on one thread at a time, so only that
// thread touches them. The memos only spare searches: the neighbours found
// are the same with or without them.
class SearchMemos {
 public:
  NearestIndex::Memo* For(size_t points) const {
    if (memos_.size() != points) memos_.assign(points, {});
    return memos_.data();
  }

 private:
  mutable std::vector<NearestIndex::Memo> memos_;
};

struct PointToCloudResidual {
  std::shared_ptr<PointCloudXYZ> camera_cloud;
  std::shared_ptr<KdTree> tree;
  float error_ratio;  // kept for the interface; every gathered distance counts
  float min_distance;
  std::shared_ptr<const NearestIndex> index;  // the tree's search, without its overhead
  SearchMemos memos = {};

  template <typename T>
  bool operator()(const T* r, const T* t, T* residual) const {
    if (!camera_cloud || !tree || !tree->getInputCloud() || !index) return false;
    const PointCloudXYZ& world = *tree->getInputCloud();
    const RigidMotion<T> motion(r, t);
    NearestIndex::Memo* memo = memos.For(camera_cloud->size());
    MeanOfAll<T> mean;
    for (const auto& c : camera_cloud->points) {
      T q[3];
      motion.Move(Eigen::Vector3f(c.x, c.y, c.z), q);
      int j = 0;
      if (!NearestWithin(*index, q, min_distance, memo++, &j)) continue;
      const auto& w = world.points[static_cast<size_t>(j)];
      mean.Add(Norm(T(q[0] - double(w.x)), T(q[1] - double(w.y)), T(q[2] - double(w.z))));
    }
    return mean.Result(kMinCloudPoints, residual);
  }

  static ceres::CostFunction* Create(std::shared_ptr<PointCloudXYZ> camera_cloud,
                                     std::shared_ptr<KdTree> tree, float error_ratio,
                                     float min_distance,
                                     std::shared_ptr<const NearestIndex> index) {
    return new ceres::AutoDiffCostFunction<PointToCloudResidual, 1, 3, 3>(new PointToCloudResidual{
        std::move(camera_cloud), std::move(tree), error_ratio, min_distance, std::move(index)});
  }
};

struct PointToPlaneResidual {
  std::shared_ptr<PointCloudXYZ> camera_cloud;
  std::shared_ptr<KdTree> tree;  // one point per plane: its mean
  std::vector<Eigen::Vector3f> norms;
  float min_distance;
  float error_ratio;  // kept for the interface; every gathered distance counts
  std::vector<Eigen::Vector3f> means;
  std::shared_ptr<const NearestIndex> index;  // the tree's search, without its overhead
  SearchMemos memos = {};

  template <typename T>
  bool operator()(const T* r, const T* t, T* residual) const {
    if (!camera_cloud || !tree || !index) return false;
    const RigidMotion<T> motion(r, t);
    NearestIndex::Memo* memo = memos.For(camera_cloud->size());
    MeanOfAll<T> mean;
    for (const auto& c : camera_cloud->points) {
      T q[3];
      motion.Move(Eigen::Vector3f(c.x, c.y, c.z), q);
      int j = 0;
      if (!NearestWithin(*index, q, min_distance, memo++, &j)) continue;
      const size_t plane = static_cast<size_t>(j);
      if (plane >= norms.size() || plane >= means.size()) continue;
      const Eigen::Vector3f& n = norms[plane];
      const Eigen::Vector3f& m = means[plane];
      const T dot = double(n.x()) * (q[0] - double(m.x())) +
                    double(n.y()) * (q[1] - double(m.y())) + double(n.z()) * (q[2] - double(m.z()));
      mean.Add(ceres::abs(dot));
    }
    return mean.Result(kMinPlanePoints, residual);
  }

  static ceres::CostFunction* Create(std::shared_ptr<PointCloudXYZ> camera_cloud,
                                     std::shared_ptr<KdTree> tree,
                                     const std::vector<Eigen::Vector3f>& norms,
                                     const std::vector<Eigen::Vector3f>& means, float error_ratio,
                                     float min_distance,
                                     std::shared_ptr<const NearestIndex> index) {
    return new ceres::AutoDiffCostFunction<PointToPlaneResidual, 1, 3, 3>(
        new PointToPlaneResidual{std::move(camera_cloud), std::move(tree), norms, min_distance,
                                 error_ratio, means, std::move(index)});
  }
};

}  // namespace nuvexia::perception::dedode::residual
