#include "dedode/pose_opt.h"

#include <ceres/ceres.h>

#include <iostream>
#include <limits>

#include "logger/logger.h"
#include "pose_residuals.h"

namespace nuvexia::perception::dedode {
namespace {

// Kept for progress output: the solver prints each iteration itself.
class PrintSumCallBack : public ceres::IterationCallback {
 public:
  explicit PrintSumCallBack(const PointCloudOptimizer* optimizer) : optimizer_(optimizer) {}
  ceres::CallbackReturnType operator()(const ceres::IterationSummary&) override {
    return ceres::SOLVER_CONTINUE;
  }

 private:
  [[maybe_unused]] const PointCloudOptimizer* optimizer_;
};

ceres::Solver::Options SolverOptions(float max_time_s, int max_iterations, bool verbose,
                                     int threads) {
  ceres::Solver::Options o;
  o.minimizer_type = ceres::LINE_SEARCH;
  o.min_line_search_step_size = 1e-12;
  o.line_search_sufficient_function_decrease = 1e-4;
  o.max_line_search_step_contraction = 1e-4;
  o.max_line_search_step_expansion = 1e10;
  o.max_num_iterations = max_iterations;
  o.max_solver_time_in_seconds = max_time_s;
  o.num_threads = threads;
  o.function_tolerance = 1e-20;
  o.gradient_tolerance = 1e-10;
  o.parameter_tolerance = 1e-10;
  o.linear_solver_type = ceres::DENSE_QR;
  o.initial_trust_region_radius = 1.0;
  o.max_linear_solver_iterations = 200;
  o.minimizer_progress_to_stdout = verbose;
  o.update_state_every_iteration = verbose;
  return o;
}

void PrintParameterBlocks(const ceres::Problem& problem) {
  std::vector<double*> blocks;
  problem.GetParameterBlocks(&blocks);
  std::cout << "参数块状态：" << std::endl;
  for (double* block : blocks) {
    std::cout << "  地址: " << block << ", 大小: " << problem.ParameterBlockSize(block)
              << ", 是否固定: " << problem.IsParameterBlockConstant(block) << std::endl;
  }
}

// One term evaluated in double at `pose`; NaN when it cannot be evaluated.
template <class Functor>
float Evaluate(const Functor& f, const PointCloudOptimizer::Pose& pose) {
  double value = 0.0;
  if (!f(pose.data(), pose.data() + 3, &value)) return std::numeric_limits<float>::quiet_NaN();
  return static_cast<float>(value);
}

// The direct search over the cloud `tree` indexes; null without one.
std::shared_ptr<const NearestIndex> SearchOf(const std::shared_ptr<KdTree>& tree) {
  if (!tree || !tree->getInputCloud()) return nullptr;
  return std::make_shared<const NearestIndex>(*tree->getInputCloud());
}

}  // namespace

PointCloudOptimizer::PointCloudOptimizer(const Pose& initial_pose, float error_ratio,
                                         float min_distance)
    : pose_(initial_pose), error_ratio_(error_ratio), min_distance_(min_distance) {}

void PointCloudOptimizer::setCameraPoints(std::shared_ptr<PointCloudXYZ> camera_cloud) {
  camera_cloud_ = std::move(camera_cloud);
}

void PointCloudOptimizer::setPlanes(const std::vector<PlaneData>& planes) {
  planes_ = planes;
  buildPlaneKdTrees();
}

void PointCloudOptimizer::setWorldCloud(std::shared_ptr<PointCloudXYZ> world_cloud) {
  world_cloud_ = world_cloud;
  buildKdTree(world_cloud_, world_tree_);
  world_index_ = SearchOf(world_tree_);
}

void PointCloudOptimizer::setWeights(const OptimizationWeights& weights) { weights_ = weights; }

void PointCloudOptimizer::addPointsPair(const std::vector<Eigen::Vector3f>& camera_points,
                                        const std::vector<Eigen::Vector3f>& map_points) {
  camera_points_ = camera_points;
  map_points_ = map_points;
}

void PointCloudOptimizer::buildKdTree(std::shared_ptr<PointCloudXYZ> cloud,
                                      std::shared_ptr<KdTree>& tree) {
  if (!cloud || cloud->empty()) return;
  tree = std::make_shared<KdTree>(true);
  tree->setInputCloud(cloud);
}

void PointCloudOptimizer::buildPlaneKdTrees() {
  auto means = std::make_shared<PointCloudXYZ>();
  for (const PlaneData& p : planes_) means->push_back({p.mean.x(), p.mean.y(), p.mean.z()});
  plane_tree_ = std::make_shared<KdTree>(true);
  // FLANN cannot index an empty cloud; an empty plane list adds no plane term anyway.
  if (!means->empty()) plane_tree_->setInputCloud(means);
  plane_index_ = SearchOf(plane_tree_);
}

bool PointCloudOptimizer::HasWorldTerm() const {
  return world_tree_ && world_cloud_ && !world_cloud_->empty();
}

bool PointCloudOptimizer::HasPlaneTerm() const { return !planes_.empty() && plane_tree_; }

std::vector<Eigen::Vector3f> PointCloudOptimizer::PlaneNorms() const {
  std::vector<Eigen::Vector3f> v;
  for (const PlaneData& p : planes_) v.push_back(p.norm);
  return v;
}

std::vector<Eigen::Vector3f> PointCloudOptimizer::PlaneMeans() const {
  std::vector<Eigen::Vector3f> v;
  for (const PlaneData& p : planes_) v.push_back(p.mean);
  return v;
}

void PointCloudOptimizer::addPointPairResiduals(ceres::Problem& problem) {
  problem.AddResidualBlock(
      residual::PointToPointResidual::Create(camera_points_, map_points_, error_ratio_),
      new ceres::ScaledLoss(nullptr, weights_.point_pair_weight, ceres::DO_NOT_TAKE_OWNERSHIP),
      pose_.data(), pose_.data() + 3);
}

void PointCloudOptimizer::addPointToCloudResiduals(ceres::Problem& problem) {
  if (!HasWorldTerm()) return;
  problem.AddResidualBlock(
      residual::PointToCloudResidual::Create(camera_cloud_, world_tree_, error_ratio_,
                                             min_distance_, world_index_),
      new ceres::ScaledLoss(nullptr, weights_.cloud_weight, ceres::DO_NOT_TAKE_OWNERSHIP),
      pose_.data(), pose_.data() + 3);
}

void PointCloudOptimizer::addPointToPlaneResiduals(ceres::Problem& problem) {
  if (!HasPlaneTerm()) return;
  problem.AddResidualBlock(
      residual::PointToPlaneResidual::Create(camera_cloud_, plane_tree_, PlaneNorms(), PlaneMeans(),
                                             error_ratio_, min_distance_, plane_index_),
      new ceres::ScaledLoss(nullptr, weights_.plane_weight, ceres::DO_NOT_TAKE_OWNERSHIP),
      pose_.data(), pose_.data() + 3);
}

bool PointCloudOptimizer::optimize(float max_time_s, int max_iterations, bool verbose,
                                   int threads) {
  ceres::Problem problem;
  ceres::Solver::Options options = SolverOptions(max_time_s, max_iterations, verbose, threads);
  std::unique_ptr<PrintSumCallBack> callback;
  if (verbose) {
    callback = std::make_unique<PrintSumCallBack>(this);
    options.callbacks.push_back(callback.get());
  }
  addPointPairResiduals(problem);
  addPointToCloudResiduals(problem);
  addPointToPlaneResiduals(problem);
  problem.AddParameterBlock(pose_.data(), 3);
  problem.AddParameterBlock(pose_.data() + 3, 3);
  PrintParameterBlocks(problem);
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  if (verbose) LOG_INFO("opt verbose %s", summary.FullReport().c_str());
  return true;
}

float PointCloudOptimizer::getImageError() const {
  return Evaluate(residual::PointToPointResidual{camera_points_, map_points_, error_ratio_}, pose_);
}

float PointCloudOptimizer::getCloudError() const {
  if (!HasWorldTerm()) return std::numeric_limits<float>::quiet_NaN();
  return Evaluate(residual::PointToCloudResidual{camera_cloud_, world_tree_, error_ratio_,
                                                 min_distance_, world_index_},
                  pose_);
}

float PointCloudOptimizer::getPlaneError() const {
  if (!HasPlaneTerm()) return std::numeric_limits<float>::quiet_NaN();
  return Evaluate(
      residual::PointToPlaneResidual{camera_cloud_, plane_tree_, PlaneNorms(), min_distance_,
                                     error_ratio_, PlaneMeans(), plane_index_},
      pose_);
}

}  // namespace nuvexia::perception::dedode
