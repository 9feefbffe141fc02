#include <cmath>

#include "dedode/dedode_inference.h"
#include "dedode/pose_opt.h"
#include "logger/logger.h"

namespace nuvexia::perception::dedode {
namespace {

// Quaternion (x, y, z, w) and translation to the optimiser's angle-axis pose.
PointCloudOptimizer::Pose ToPoseVector(const Eigen::Quaternionf& q, const Eigen::Vector3f& t) {
  const Eigen::Vector3d v(q.x(), q.y(), q.z());
  const double w = q.w();
  PointCloudOptimizer::Pose pose = PointCloudOptimizer::Pose::Zero();
  const double s = v.norm();
  if (s > 0.0) {
    const double angle = 2.0 * std::atan2(s, std::abs(w));
    pose.head<3>() = angle * (w < 0.0 ? -v : v) / s;
  }
  pose.tail<3>() = t.cast<double>();
  return pose;
}

void FromPoseVector(const PointCloudOptimizer::Pose& pose, DedodeLoc::CameraPoseLoc& out) {
  const Eigen::Vector3d r = pose.head<3>();
  const auto angle = static_cast<float>(r.norm());
  const Eigen::Vector3f axis = (angle == 0.0f ? r : Eigen::Vector3d(r / r.norm())).cast<float>();
  const Eigen::Vector3f xyz = axis * std::sin(angle / 2.0f);
  out.rotation = Eigen::Quaternionf(std::cos(angle / 2.0f), xyz.x(), xyz.y(), xyz.z());
  out.translation = pose.tail<3>().cast<float>();
}

}  // namespace

bool DedodeLoc::DoMatchOpt(const std::vector<Eigen::Vector3f>& camera_points,
                           const std::vector<Eigen::Vector3f>& map_points, CameraPoseLoc& pose,
                           std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> camera_cloud) {
  PointCloudOptimizer opt(ToPoseVector(pose.rotation, pose.translation), config_.error_ratio,
                          config_.min_distance);
  opt.setCameraPoints(std::move(camera_cloud));
  std::vector<PlaneData> planes;
  if (data_set_reader_) {
    const DataReader& data = *data_set_reader_;
    for (size_t i = 0; i < data.plan_norms.size() && i < data.plan_means.size(); ++i) {
      planes.push_back({data.plan_means[i], data.plan_norms[i]});
    }
    opt.setPlanes(planes);
    opt.setWorldCloud(data.world_cloud);
  }
  opt.setWeights({config_.points_pairs_scale, config_.cloud_scale, config_.plan_scale});
  opt.addPointsPair(camera_points, map_points);
  if (!opt.optimize(config_.max_opt_time_second, config_.max_pose_opt_it, config_.verbose,
                    config_.opt_thread_num)) {
    LOG_ERROR("do opt failed");
    return false;
  }
  FromPoseVector(opt.getOptimizedPose(), pose);
  pose.image_error = opt.getImageError();
  pose.cloud_error = opt.getCloudError();
  pose.plane_error = opt.getPlaneError();
  return true;
}

}  // namespace nuvexia::perception::dedode
