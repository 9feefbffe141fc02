// Toilet segmentation detector: one colour and one depth image in, lid and
// seat hinge axes, grasp points, opening angles and status codes out.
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
#include "bowlmask/bowlmask_config.h"
#include "bowlmask/bowlmask_data.h"
#include "segmentation/geometry/plane.h"
#include "segmentation/model/object.h"
#include "segmentation/model/yolov8_postprocess.h"

namespace nuvexia::perception::bowlmask {

using ImageMap = std::map<std::string, std::shared_ptr<cv::Mat>>;
using segmentation::MajorClassResult;

class Bowlmask {
 public:
  Bowlmask() = default;

  // Copies the configuration, starts the engine, sizes the tensor buffers,
  // builds the decoder and loads the class tables. False when the engine
  // refuses the model; configuration file errors propagate as exceptions.
  bool Init(const BowlmaskConfig& config);

  // images: "color" (8-bit BGR) and "depth" (16-bit mm, same size); q, t: the
  // colour camera in the arm base frame; K: its intrinsics; toilet_info: the
  // reference poses in the answer's frame; base_toilet_info: the same in the
  // base frame, whose up and in axes orient the plane normals; task: the
  // request's task. Fills result and applies the
  // lid/seat plausibility rules. False on pre-processing or engine failure and
  // when an "open" task (or one naming neither open nor close) finds no mask
  // edge for its grasp point. Throws std::logic_error before a successful
  // Init, std::invalid_argument for a null result, std::out_of_range for a
  // missing image or malformed input shape, std::runtime_error for a mask and
  // depth size mismatch or a fine class without a reference pose.
  bool DoInference(const ImageMap& images, const Eigen::Quaterniond q, const Eigen::Vector3d t,
                   const cv::Matx33d K, const bowlmask_data::ToiletInfo& toilet_info,
                   const bowlmask_data::ToiletInfo& base_toilet_info, const std::string task,
                   std::shared_ptr<bowlmask_data::ToiletStatusResultData>& result);

  bool PreProcess(const ImageMap& images, nuvexia::alg::common::AIBuff& input,
                  const cv::Size& input_size);
  bool PostProcess(const ImageMap& images,
                   std::map<std::string, nuvexia::alg::common::AIBuff>& outputs,
                   std::shared_ptr<bowlmask_data::BowlmaskResData>& res);

  // Per-label base-frame points of the first batch image's detections; fills
  // masks with the merged mask of each label.
  std::vector<std::vector<bowlmask_data::LabeledPointCloud>> GetPointCloudFromMasks(
      const std::vector<std::vector<nuvexia::model::Object>>& objects, const ImageMap& images,
      const cv::Matx33d K, const Eigen::Quaterniond q, const Eigen::Vector3d t,
      std::map<int, cv::Mat>& masks);

  std::vector<MajorClassResult> ProcessPointCloudByMajorClass(
      const std::vector<std::vector<bowlmask_data::LabeledPointCloud>>& point_lists,
      const std::unordered_map<int, std::string>& class_names,
      const std::unordered_set<int>& ignore_classes);

  // The normal times the configured sign of the fine class; throws
  // std::runtime_error for a fine class without a sign.
  Eigen::Vector3d AdjustNormalByFineClass(const Eigen::Vector3d& normal, int fine_class_id);

 private:
  // One part's answer on the task-guided path; false when the grasp search
  // must end the inference.
  bool TaskGuidedPart(const MajorClassResult& part, double angle, const std::string& task,
                      const bowlmask_data::ToiletInfo& toilet_info,
                      const bowlmask_data::ToiletPartPoseInfo& base_pose,
                      bowlmask_data::ToiletPartPoseInfo& pose, const cv::Matx33d& K,
                      const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
                      const std::map<int, cv::Mat>& masks, bowlmask_data::ToiletPoseResult& record);

  std::shared_ptr<BowlmaskConfig> config;
  std::shared_ptr<nuvexia::alg::common::AIEngine> engine;
  std::map<std::string, nuvexia::alg::common::AIBuff> inputs;
  std::map<std::string, nuvexia::alg::common::AIBuff> outputs;
  std::map<std::string, cv::Mat> padded_images;
  std::shared_ptr<nuvexia::model::Yolov8Postprocess> decoder;
  bool ready_ = false;
};

}  // namespace nuvexia::perception::bowlmask
