// The learned-keypoint localiser: configuration, keypoint data set, descriptor
// matching, 3-D pairs and pose refinement. Free of the middleware: it takes
// plain images, clouds and Eigen poses.
#pragma once

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <yaml-cpp/yaml.h>

#include <map>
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

  using BuffMap = std::map<std::string, AIBuff>;
  using AIEngine = nuvexia::alg::common::AIEngine;

  // Copies `config`, initialises the detector and descriptor engines (the
  // matcher only with use_gpu_match) and sizes every tensor buffer once.
  // False with one ERROR at the first failing step, also when a buffer could
  // not hold what the pipeline writes into it (the line names the tensor).
  bool Init(const DedodeInferenceConfig& config);

  // Localises each frame (keyed by colour frame id, in key order) against the
  // loaded data set: 0 when at least one pose was found, -1 when a model
  // failed (poses of earlier frames stay in `results`), -2 when none was
  // found. With record_input and a record folder it records inputs and
  // results on background tasks, all finished before it returns; an
  // exception of a task is rethrown after a normal run.
  int DoDetect(std::map<std::string, DedodeData> frames, bool use_init_loc,
               std::map<std::string, CameraPoseLoc>& results);

  // BGR image -> 1x3x784x784 float RGB tensor, ImageNet-normalised, as
  // map["image"].
  bool ImageToTensor(const cv::Mat& color, BuffMap& inputs);

  // 16-bit depth -> camera-frame cloud of the pixels within [min_depth,
  // max_depth], undistorted with the frame's camera; every cloud_interp-th
  // pixel when `sample`. Null when the frame has no camera information.
  std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> DepthToCloud(const cv::Mat& depth,
                                                               const std::string& frame_id,
                                                               bool sample);
  std::shared_ptr<pcl::PointCloud<pcl::PointXYZRGB>> DepthAndColorToCloud(
      const cv::Mat& depth, const cv::Mat& color, const std::string& frame_id, bool sample);

  // Data-set key points visible from `pose` (camera in map) packed into the
  // matcher's B side: descriptors, mask of valid entries and their points.
  bool DescToTensor(const std::vector<Eigen::VectorXf>& descriptions,
                    const std::vector<Eigen::Vector3f>& points, const Eigen::Matrix4f& pose,
                    const CameraInfoData& camera, int rows, int cols, AIBuff& description_b,
                    AIBuff& mask_b, std::vector<Eigen::Vector3f>& selected);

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

  // Record document of the last DoDetect with recording (empty otherwise).
  std::shared_ptr<YAML::Node> record_node() const { return record_node_; }
  void ResetRecordNode() { record_node_.reset(); }

  // Tensor buffers by engine, for inspection.
  const BuffMap& detect_inputs() const { return detect_inputs_; }
  const BuffMap& detect_outputs() const { return detect_outputs_; }
  const BuffMap& description_inputs() const { return description_inputs_; }
  const BuffMap& description_outputs() const { return description_outputs_; }
  const BuffMap& match_inputs() const { return match_inputs_; }
  const BuffMap& match_outputs() const { return match_outputs_; }

 private:
  class RecordSession;
  // Steps of one frame of DoDetect; each gives 0 to go on, 1 to skip the
  // frame, -1 to stop the run.
  int DetectFrame(const std::string& frame_id, const DedodeData& frame, bool use_init_loc,
                  RecordSession& records, std::map<std::string, CameraPoseLoc>& results);
  int RunModels(const std::string& frame_id, const DedodeData& frame);
  int Match(AIBuff& mask_b);
  void FillMatcherInputs(AIBuff& mask_b);
  // Sizes the matcher's work matrices for the matcher tensors' capacity, or
  // for na x nb; they only grow.
  void ReserveMatchWork();
  void ReserveMatchWork(Eigen::Index na, Eigen::Index nb);

  DedodeInferenceConfig config_;
  std::shared_ptr<DataReader> data_set_reader_;
  std::shared_ptr<AIEngine> detect_engine_;
  std::shared_ptr<AIEngine> description_engine_;
  std::shared_ptr<AIEngine> match_engine_;
  BuffMap detect_inputs_, detect_outputs_;
  BuffMap description_inputs_, description_outputs_;
  BuffMap match_inputs_, match_outputs_;
  AIBuff description_b_buff_;
  // Work of the processor matcher, kept between calls: the scores S (then P)
  // and the column softmax, each at least na x nb floats.
  Eigen::VectorXf match_scores_, match_columns_;
  std::shared_ptr<YAML::Node> record_node_;
  std::string dump_folder_;  // debug dumps of the current call; empty: none
};

}  // namespace nuvexia::perception::dedode
