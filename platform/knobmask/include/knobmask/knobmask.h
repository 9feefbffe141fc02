// Handle segmentation detector: one colour image in, one mask per class label
// out (label 0 is the toilet handle). It runs the instance-segmentation model
// through the inference engine and the shared segmentation decoder, like the
// toilet detector, and adds no geometry of its own.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "ai_engine/ai_engine.h"
#include "knobmask/knobmask_data.h"
#include "segmentation/detector_camera.h"

namespace nuvexia::model {
class Yolov8Postprocess;
}

namespace nuvexia::perception::knobmask {

using ImageMap = std::map<std::string, std::shared_ptr<cv::Mat>>;
// The camera record every detector configuration uses.
using DetectorCamera = segmentation::DetectorCamera;

struct KnobmaskConfig {
  nuvexia::alg::common::AIEngineConfig engine_config;
  std::string post_process_config_path;  // YAML with conf_thres, nms_thres, topk
  // One entry per model batch image, used in key order (width and height).
  std::map<std::string, DetectorCamera> camera_infos;
};

class Knobmask {
 public:
  Knobmask() = default;

  // Copies the configuration, starts the engine, sizes the tensor buffers and
  // builds the decoder from the post-process YAML. False (after an ERROR
  // line) on any failure; never throws.
  bool Init(const KnobmaskConfig& config);

  // images: "color" (8-bit BGR, required); other entries are not read. q, t,
  // K and the two records are accepted for the common detector call form and
  // not read. With export_point_lists on, result->label_masks is replaced by
  // the masks of this inference. False (after an ERROR line, result
  // untouched) before a successful Init, for a null result, a missing or
  // unusable colour image, an engine failure or a decoder failure; never
  // throws.
  bool DoInference(const ImageMap& images, const Eigen::Quaterniond q, const Eigen::Vector3d t,
                   const cv::Matx33d K, const knobmask_data::ToiletInfo& toilet_info,
                   const knobmask_data::ToiletInfo& toilet_info_2, const std::string task,
                   std::shared_ptr<knobmask_data::ToiletHandleStatusResultData>& result);

  // When true, DoInference hands the per-label masks to the caller.
  bool export_point_lists = false;

 private:
  bool RunInference(const ImageMap& images, knobmask_data::KnobmaskResData& decoded);

  std::shared_ptr<KnobmaskConfig> config_;
  std::shared_ptr<nuvexia::alg::common::AIEngine> engine_;
  std::map<std::string, nuvexia::alg::common::AIBuff> inputs_;
  std::map<std::string, nuvexia::alg::common::AIBuff> outputs_;
  std::shared_ptr<nuvexia::model::Yolov8Postprocess> decoder_;
  bool ready_ = false;
};

// Per-label union of the objects' masks, each CV_8UC1 of `size` (255 / 0).
// Objects whose mask has another size are skipped.
std::map<int32_t, cv::Mat> MergeLabelMasks(const std::vector<nuvexia::model::Object>& objects,
                                           const cv::Size& size);

// Writes the points (metres) as an ASCII PLY file of double vertices. False
// when the file cannot be written; an existing file is replaced whole.
bool SavePointCloudAsPLY(const std::string& path, const std::vector<Eigen::Vector3d>& points);

}  // namespace nuvexia::perception::knobmask
