#include <pcl/filters/voxel_grid.h>
#include <pcl/registration/gicp.h>

#include "dedode/dedode_inference.h"

namespace nuvexia::perception::dedode {
namespace {

using Cloud = pcl::PointCloud<pcl::PointXYZ>;

Cloud::Ptr Downsample(const Cloud::ConstPtr& cloud, float leaf) {
  auto out = std::make_shared<Cloud>();
  pcl::VoxelGrid<pcl::PointXYZ> grid;
  grid.setInputCloud(cloud);
  grid.setLeafSize(leaf, leaf, leaf);
  grid.filter(*out);
  return out;
}

}  // namespace

bool DedodeLoc::DoPreMatch(std::shared_ptr<Cloud> source, std::shared_ptr<Cloud> target,
                           CameraPose& pose, float& score) {
  if (!source || !target || source->empty() || target->empty()) return false;
  pcl::GeneralizedIterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ> gicp;
  gicp.setInputSource(Downsample(source, config_.pre_match_voxel_size));
  gicp.setInputTarget(Downsample(target, config_.pre_match_voxel_size));
  gicp.setMaximumIterations(100);
  gicp.setTransformationEpsilon(1e-8);
  gicp.setEuclideanFitnessEpsilon(1e-6);
  Eigen::Matrix4f guess = Eigen::Matrix4f::Identity();
  guess.topLeftCorner<3, 3>() = pose.rotation.toRotationMatrix();
  guess.topRightCorner<3, 1>() = pose.translation;
  Cloud aligned;
  gicp.align(aligned, guess);
  if (!gicp.hasConverged()) return false;
  score = static_cast<float>(gicp.getFitnessScore(10.0 * config_.pre_match_score_threshold));
  if (score > config_.pre_match_score_threshold) return false;
  const Eigen::Matrix4f result = gicp.getFinalTransformation();
  pose.rotation = Eigen::Quaternionf(Eigen::Matrix3f(result.topLeftCorner<3, 3>())).normalized();
  pose.translation = result.topRightCorner<3, 1>();
  return true;
}

}  // namespace nuvexia::perception::dedode
