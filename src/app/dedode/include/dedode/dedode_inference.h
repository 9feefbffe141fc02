// The learned-keypoint localiser: configuration, keypoint data set, descriptor
// matching, 3-D pairs and pose refinement. Free of the middleware: it takes
// plain images, clouds and Eigen poses.
#pragma once

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <memory>
#include <string>
#include <vector>

#include "ai_engine/ai_engine.h"
#include "dedode/data_reader.h"
#include "dedode/localiser_config.h"
#include "dedode/localiser_types.h"

namespace nuvexia::perception::dedode {

class DedodeLoc {
 public:
  using DedodeInferenceConfig = dedode::DedodeInferenceConfig;
  using CameraInfoData = dedode::CameraInfoData;
  using DedodeData = dedode::DedodeData;
  using CameraPose = dedode::CameraPose;
  using CameraPoseLoc = dedode::CameraPoseLoc;
  using AIBuff = nuvexia::alg::common::AIBuff;

  // Reads the localiser YAML and the three engine files it names (relative to
  // `config_dir`). False with ERROR lines on any missing key, wrong type,
  // unreadable engine file or a cloud_interp below 1.
  static bool ReadConfig(const std::string& path, const std::string& config_dir,
                         DedodeInferenceConfig& config);

  // Loads the data set of compartment `uuid` in state `map_type` under
  // toilet_data_path into a new reader. An id or state that would lead outside
  // the data root is refused like a missing folder, with one WARN saying why.
  bool ReadDataSet(const std::string& uuid, const std::string& map_type);

  // Dual-softmax mutual nearest neighbours of the A and B descriptors (256
  // floats each; masks of int32, a run of valid entries from the start).
  // Writes the accepted index pairs and their count. Normalises the
  // descriptors in place. Never reads or writes past a buffer.
  bool DoImageMatch(AIBuff& description_a, AIBuff& mask_a, AIBuff& description_b, AIBuff& mask_b,
                    float inv_temp, float threshold, AIBuff& inds_a, AIBuff& inds_b,
                    AIBuff& valid_len);

  // Matched indices to camera points (keypoint pixel, depth, undistorted) and
  // map points (index into `map_points`). Pairs whose indices or pixels fall
  // outside the buffers or images are dropped. With `use_init_loc` pairs
  // farther apart than image_points_pair_distance_threshold under
  // `init_pose` are dropped too. False with an ERROR on a library error.
  bool GetPointsPair(AIBuff& inds_a, AIBuff& keypoints, AIBuff& inds_b,
                     const std::vector<Eigen::Vector3f>& map_points, int valid_len, int max_kp_num,
                     int rows, int cols, const cv::Mat& depth, const CameraInfoData& camera,
                     bool use_init_loc, const CameraPose& init_pose,
                     std::vector<Eigen::Vector3f>& camera_points,
                     std::vector<Eigen::Vector3f>& out_map_points);

  // Trimmed mean distance of the pairs under `pose`; NaN without pairs.
  float CalcPairError(const std::vector<Eigen::Vector3f>& camera_points,
                      const std::vector<Eigen::Vector3f>& map_points, const CameraPose& pose);

  // Refines `pose` (in: initial, out: result and its three errors).
  bool DoMatchOpt(const std::vector<Eigen::Vector3f>& camera_points,
                  const std::vector<Eigen::Vector3f>& map_points, CameraPoseLoc& pose,
                  std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> camera_cloud);

  // Data-set key points projecting within one image size around the image of
  // `frame` seen from its transformation, with their descriptors.
  bool GetPointsFromTransformation(const DedodeData& frame, const CameraInfoData& camera,
                                   std::vector<Eigen::Vector3f>& points,
                                   std::vector<Eigen::VectorXf>& descriptions);

  // Generalized ICP of two clouds from `pose`; true and `pose` replaced when it
  // converged with a fitness score within pre_match_score_threshold.
  bool DoPreMatch(std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> source,
                  std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> target, CameraPose& pose,
                  float& score);

  DedodeInferenceConfig& config() { return config_; }
  const DedodeInferenceConfig& config() const { return config_; }
  std::shared_ptr<DataReader> data_set_reader() const { return data_set_reader_; }

 private:
  DedodeInferenceConfig config_;
  std::shared_ptr<DataReader> data_set_reader_;
};

}  // namespace nuvexia::perception::dedode
