// Close-range toilet part detector: one colour and one depth image of the arm
// camera in, per-label masks and labelled arm-base points out.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "ai_engine/ai_engine.h"
#include "flexlid/nearlid_config.h"
#include "flexlid/nearlid_data.h"
#include "flexlid/nearlid_geometry.h"
#include "flexlid/toilet_close_pcr_postprocess.h"
#include "segmentation/model/object.h"

namespace nuvexia::perception::nearlid {

using ImageMap = std::map<std::string, std::shared_ptr<cv::Mat>>;

class Nearlid {
 public:
  Nearlid() = default;

  // Copies the configuration, starts the engine, sizes the tensor buffers,
  // builds the decoder and loads the class tables. False (ERROR line) when
  // the engine refuses the model or the camera table does not fit the model's
  // batch. A broken post-process file or engine configuration raises its
  // exception (the YAML library's, std::out_of_range).
  bool Init(const NearlidConfig& config);

  // images: "color" (8-bit, 3 channels, BGR) and "depth" (16-bit, one
  // channel, millimetres, same size); q, t: the colour camera in the arm base
  // frame (camera point p -> q·p + t); K: its intrinsics; toilet_info: only
  // its toilet_pose is read (it sets kUpAxis / kInAxis); toilet_info_2 and
  // task are not read. With export_point_lists, replaces the result's
  // label_masks and point_lists; otherwise leaves result as it was.
  // False on a refused colour image ("PreProcess error") or a non-zero engine
  // status; result untouched then. Throws std::logic_error before a
  // successful Init, std::invalid_argument for a null result or a depth image
  // that is not 16-bit single channel, std::out_of_range for a missing image,
  // input buffer, output tensor or malformed input shape,
  // std::runtime_error("Mask and depth size mismatch."); result untouched.
  bool DoInference(const ImageMap& images, const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
                   const cv::Matx33d& K, const nearlid_data::ToiletInfo& toilet_info,
                   const nearlid_data::ToiletInfo& toilet_info_2, const std::string& task,
                   std::shared_ptr<nearlid_data::NearlidStatusResultData>& result);

  // Writes every colour image (names without "depth") as one square slot of
  // float planes into input; false (ERROR) when an image is not 8-bit
  // 3-channel or the slots do not fit the buffer (nothing written then).
  bool PreProcess(const ImageMap& images, nuvexia::alg::common::AIBuff& input,
                  const cv::Size& size);
  // Decodes the output buffers into record; always true.
  bool PostProcess(const ImageMap& images,
                   std::map<std::string, nuvexia::alg::common::AIBuff>& outputs,
                   std::shared_ptr<nearlid_data::NearlidResData>& record);

  // One list per class-table entry, indexed by label, from the first batch
  // image's objects; label_masks receives the merged mask of each label.
  std::vector<std::vector<nearlid_data::LabeledPointCloud>> GetPointCloudFromMasks(
      const std::vector<std::vector<nuvexia::model::Object>>& objects, const ImageMap& images,
      const cv::Matx33d& K, const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
      std::map<int, cv::Mat>& label_masks);

  // Groups the fine-class lists into major classes (merged_classes of the
  // configuration), keeps each major class's densest fine class, cleans it
  // (2 cm voxel grid, largest cluster, box grown by 5 cm) and fits a plane
  // whose normal is oriented by kUpAxis / kInAxis. A major class without
  // enough points, cluster or plane model is left out.
  std::vector<MajorClassResult> ProcessPointCloudByMajorClass(
      const std::vector<std::vector<nearlid_data::LabeledPointCloud>>& point_lists,
      const std::unordered_map<int, std::string>& class_names,
      const std::unordered_set<int>& ignore_classes);

  // The normal times the configured sign of the fine class; throws
  // std::runtime_error("fine_class_id not found in fine_class_sign_map").
  Eigen::Vector3d AdjustNormalByFineClass(const Eigen::Vector3d& normal, int fine_class_id);

  // Trajectory operations on the loader of recorded trajectories.
  void SetTrajectoryDataRoot(const std::string& root);
  void SetSelectedTrajectory(int trajectory_id, const std::string& compartment_uuid);
  // Start point of close-lid trajectory "task_close_lid-hook-<id>" of the
  // compartment below the data root; out is written only on true.
  bool LoadTrajectoryReferencePoint(int trajectory_id, const std::string& compartment_uuid,
                                    Eigen::Vector3d& reference_point);
  // `end_pose` of the first `pose_info` entry of one trajectory file; out is
  // written only on true.
  bool LoadTrajectoryFromYaml(const std::string& path, Eigen::Vector3d& start_point);

  // validate_and_project of the reference point against the mask: returns its
  // success and writes the pixel and the in-mask flag; false with the outputs
  // untouched when anything is raised.
  bool ValidateProjectionInSegmentation(const Eigen::Vector3d& reference_point, const cv::Mat& mask,
                                        const cv::Matx33d& K, const Eigen::Quaterniond& q,
                                        const Eigen::Vector3d& t, Eigen::Vector2d& pixel,
                                        bool& in_mask);

  // When true, DoInference hands the per-label masks and point groups to the
  // caller. Set after Init.
  bool export_point_lists = false;

 private:
  std::shared_ptr<NearlidConfig> config_;
  std::shared_ptr<nuvexia::alg::common::AIEngine> engine_;
  std::map<std::string, nuvexia::alg::common::AIBuff> inputs_;
  std::map<std::string, nuvexia::alg::common::AIBuff> outputs_;
  std::map<std::string, cv::Mat> prepared_images_;
  std::shared_ptr<nuvexia::model::ToiletClosePcrPostprocess> decoder_;
  std::string trajectory_root_;
  int32_t selected_trajectory_id_ = -1;
  std::string selected_compartment_uuid_;
  bool ready_ = false;
};

}  // namespace nuvexia::perception::nearlid
