#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>

#include <pcl/common/transforms.h>
#include <pcl/io/ply_io.h>
#include <pcl/registration/gicp.h>
#include <pcl/registration/ndt.h>

#include "logger/logger.h"
#include "toilet_status_points/toilet_status_points.h"

namespace nuvexia::perception::toilet_status_points {

namespace {

bool SelectsNdt(std::string method) {
  for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return method == "ndt";
}

}  // namespace

void ToiletStatusPoints::ConfigureAlignerTarget() {
  if (cur_cloud->empty()) {
    LOG_ERROR("aligner target refused: empty current-state template");
  } else {
    gicp_aligner.setInputTarget(cur_cloud);
  }
  gicp_aligner.setMaximumIterations(100);
  gicp_aligner.setTransformationEpsilon(1e-6);
  gicp_aligner.setEuclideanFitnessEpsilon(1e-6);
  gicp_aligner.setMaxCorrespondenceDistance(0.5);
  gicp_aligner.setRANSACOutlierRejectionThreshold(0.05);

  // NDT builds its target voxel grid when the target is set, at the
  // resolution it has then: the resolution goes first.
  ndt_aligner.setResolution(0.3f);
  if (!cur_cloud->empty()) ndt_aligner.setInputTarget(cur_cloud);
  ndt_aligner.setMaximumIterations(100);
  ndt_aligner.setStepSize(0.1);
  ndt_aligner.setTransformationEpsilon(1e-6);
}

bool ToiletStatusPoints::ComputePreTransform(const Eigen::Isometry3d& world_T_base,
                                             Eigen::Matrix4f& out) const {
  if (!mapping_loc_loaded) {
    LOG_WARN("mapping localization not loaded, ComputePreTransform returns identity");
    out.setIdentity();
    return false;
  }
  const Eigen::Isometry3d t = footprint_T_armbase.inverse(Eigen::Isometry) *
                              map_T_footprint_mapping.inverse(Eigen::Isometry) * world_T_base *
                              config.lidar_in_footprint;
  out = t.matrix().cast<float>();
  // A pose file or parameter holding NaN or infinity would carry every lidar
  // point to a place the registration's searches cannot take.
  if (!out.allFinite()) {
    LOG_ERROR("ComputePreTransform: the mapping poses or the lidar mount are not finite");
    out.setIdentity();
    return false;
  }
  LOG_INFO("ComputePreTransform t=(%.3f, %.3f, %.3f)", out(0, 3), out(1, 3), out(2, 3));
  return true;
}

bool ToiletStatusPoints::GetTransformation(CloudPtr cloud, Eigen::Matrix4f& out) {
  Cloud aligned;
  const std::string dir = config.save_path + "/";
  if (config.save_debug) {
    pcl::io::savePLYFileASCII(dir + "source_before_align.ply", *cloud);
    pcl::io::savePLYFileASCII(dir + "target_before_align.ply", *cur_cloud);
  }
  const bool ndt = SelectsNdt(config.registration_method);
  try {
    pcl::Registration<pcl::PointXYZ, pcl::PointXYZ>& aligner =
        ndt ? static_cast<pcl::Registration<pcl::PointXYZ, pcl::PointXYZ>&>(ndt_aligner)
            : gicp_aligner;
    aligner.setInputSource(cloud);
    aligner.align(aligned, Eigen::Matrix4f::Identity());
    out = aligner.getFinalTransformation();
    if (!aligner.hasConverged()) {
      LOG_ERROR("%s", ndt ? "NDT 未收敛！" : "GICP 未收敛！");
      LOG_ERROR("get align cloud failed");
      return false;
    }
    // Accepted on convergence alone; the score is only reported.
    if (ndt) {
      LOG_INFO("NDT 配准收敛，配准分数： %f", aligner.getFitnessScore());
    } else {
      LOG_INFO("GICP 配准收敛，配准分数（拟合误差）： %f", aligner.getFitnessScore());
    }
  } catch (const std::exception& e) {
    LOG_ERROR("配准异常：%s", e.what());
    return false;
  }
  pcl::transformPointCloud(*cloud, aligned, out);
  if (config.save_debug) pcl::io::savePLYFileASCII(dir + "aligned.ply", aligned);
  return true;
}

bool ToiletStatusPoints::CalcRange() {
  Cloud both(*circle_inside);
  both += *cap_outside;
  Cloud filtered;
  if (!VoxelFilter(both, filtered, config.voxel_leaf_size)) {
    LOG_ERROR("voxel filter failed");
    return false;
  }
  for (const auto& p : filtered.points) {
    const Eigen::Vector3f v = p.getVector3fMap();
    for (int k = 0; k < 3; ++k) {
      // Written so that a NaN coordinate never replaces a stored value.
      if (v[k] < min_range[k]) min_range[k] = v[k];
      if (v[k] > max_range[k]) max_range[k] = v[k];
    }
  }
  return true;
}

}  // namespace nuvexia::perception::toilet_status_points
