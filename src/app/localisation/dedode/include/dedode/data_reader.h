// One keypoint data set of a mapped compartment, held in memory.
#pragma once

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <Eigen/Core>
#include <memory>
#include <string>
#include <vector>

namespace nuvexia::perception::dedode {

// Folder layout (all .bin files headerless little-endian float32):
//   keypoints_cloud.bin        N x (x, y, z), map frame, metres
//   keypoints_description.bin  N x 256
//   keypoints_conf.bin         N
//   plan.yaml                  {mean: [[x,y,z]...], norm: [[x,y,z]...]}
//   shift.yaml                 optional {transformation: 4 rows of 4}
//   toilet_mapping_loc.pcd     in the parent folder, else in the folder
class DataReader {
 public:
  // Loads `folder` unless it is the one already loaded (then `reloaded` is
  // false). On failure every failing level logs one ERROR line, innermost
  // first, `data_path` is cleared and what was read so far stays.
  bool Read(const std::string& folder);

  bool ReadKeyPoints();
  bool ReadPlan();
  bool ReadWorldCloud();
  bool ReadShift();

  std::string data_path;
  std::vector<Eigen::Vector3f> keypoints_cloud;
  std::vector<Eigen::VectorXf> keypoints_description;  // 256 floats each
  std::vector<float> keypoints_conf;
  std::vector<Eigen::Vector3f> plan_means;
  std::vector<Eigen::Vector3f> plan_norms;
  std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> world_cloud;
  Eigen::Matrix4f shift = Eigen::Matrix4f::Zero();
  bool reloaded = false;
};

}  // namespace nuvexia::perception::dedode
