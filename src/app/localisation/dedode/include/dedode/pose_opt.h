// Ceres refinement of one camera pose against matched keypoint pairs, the
// compartment's world cloud and its mapped planes.
#pragma once

#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <Eigen/Core>
#include <memory>
#include <vector>

namespace ceres {
class Problem;
}

namespace nuvexia::perception::dedode {

using PointCloudXYZ = pcl::PointCloud<pcl::PointXYZ>;
using KdTree = pcl::KdTreeFLANN<pcl::PointXYZ, flann::L2_Simple<float>>;
class NearestIndex;

// One mapped plane, map frame.
struct PlaneData {
  Eigen::Vector3f mean = Eigen::Vector3f::Zero();  // a point of the plane
  Eigen::Vector3f norm = Eigen::Vector3f::Zero();  // unit normal
};

struct OptimizationWeights {
  float point_pair_weight = 1.0f;
  float cloud_weight = 0.8f;
  float plane_weight = 0.5f;
};

// Pose: 6 doubles, angle-axis rotation (radians) then translation (metres);
// it carries a camera point p to the map as R p + t. Each evidence kind is one
// scalar residual (a trimmed mean distance), weighted by OptimizationWeights.
class PointCloudOptimizer {
 public:
  using Pose = Eigen::Matrix<double, 6, 1>;

  PointCloudOptimizer(const Pose& initial_pose, float error_ratio, float min_distance);

  void setCameraPoints(std::shared_ptr<PointCloudXYZ> camera_cloud);
  void setPlanes(const std::vector<PlaneData>& planes);
  void setWorldCloud(std::shared_ptr<PointCloudXYZ> world_cloud);
  void setWeights(const OptimizationWeights& weights);
  void addPointsPair(const std::vector<Eigen::Vector3f>& camera_points,
                     const std::vector<Eigen::Vector3f>& map_points);

  // Solves from the current pose (line search, L-BFGS). Never fails: the pose
  // holds whatever the solver last wrote. Prints the parameter blocks to
  // standard output; with `verbose` also the solver's progress and report.
  bool optimize(float max_time_s, int max_iterations, bool verbose, int threads);

  Pose getOptimizedPose() const { return pose_; }

  // Each term evaluated at the current pose: NaN when the term cannot be
  // evaluated (too few pairs or points in range, mean above 10 m, no world
  // cloud or no planes), so a caller's limit test never passes on it.
  float getImageError() const;
  float getCloudError() const;
  float getPlaneError() const;

  const OptimizationWeights& weights() const { return weights_; }

 private:
  void buildKdTree(std::shared_ptr<PointCloudXYZ> cloud, std::shared_ptr<KdTree>& tree);
  void buildPlaneKdTrees();
  void addPointPairResiduals(ceres::Problem& problem);
  void addPointToCloudResiduals(ceres::Problem& problem);
  void addPointToPlaneResiduals(ceres::Problem& problem);
  bool HasWorldTerm() const;
  bool HasPlaneTerm() const;
  std::vector<Eigen::Vector3f> PlaneNorms() const;
  std::vector<Eigen::Vector3f> PlaneMeans() const;

  Pose pose_;
  std::vector<Eigen::Vector3f> camera_points_;
  std::vector<Eigen::Vector3f> map_points_;
  std::shared_ptr<PointCloudXYZ> camera_cloud_;
  std::shared_ptr<PointCloudXYZ> world_cloud_;
  std::shared_ptr<KdTree> world_tree_;
  std::vector<PlaneData> planes_;
  std::shared_ptr<KdTree> plane_tree_;
  // The residuals' searches: the same trees' neighbours, queried directly.
  std::shared_ptr<const NearestIndex> world_index_;
  std::shared_ptr<const NearestIndex> plane_index_;
  OptimizationWeights weights_;
  float error_ratio_;
  float min_distance_;
};

}  // namespace nuvexia::perception::dedode
