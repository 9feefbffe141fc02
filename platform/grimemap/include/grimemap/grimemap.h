// Dirt segmentation detector: one colour image in, the dirt instances out
// (boxes, confidences, class ids, pixel areas and full-image masks).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ai_engine/ai_engine.h"
#include "segmentation/detector_camera.h"
#include "segmentation/model/yolov8_postprocess.h"

namespace nuvexia::perception {

namespace grimemap_data {

// The detector's answer for one image. A new record reads success, "ok" and
// empty lists; DoInference appends one entry per instance to every list.
struct DirtyStatusResultData {
  bool success = true;
  std::string message = "ok";
  std::vector<std::vector<float>> boxes;  // x1, y1, x2, y2 in source pixels
  std::vector<float> confidences;         // class probability, 0..1
  std::vector<int> class_ids;
  std::vector<float> areas;      // mask pixels
  std::map<int, cv::Mat> masks;  // detection order -> CV_8UC1 (255 on the instance)
};

}  // namespace grimemap_data

namespace grimemap {

using DetectorCamera = segmentation::DetectorCamera;
using ImageMap = std::map<std::string, std::shared_ptr<cv::Mat>>;

struct GrimemapConfig {
  nuvexia::alg::common::AIEngineConfig engine_config;
  // YAML with conf_thres, nms_thres and topk of the decoder.
  std::string post_process_config_path;
  // One entry per model batch image, in key order; width and height are read.
  std::map<std::string, DetectorCamera> camera_infos;
};

class Grimemap {
 public:
  Grimemap() = default;

  // Copies the configuration, starts the engine, sizes the tensor buffers and
  // builds the decoder. False (ERROR logged) when the engine refuses the
  // model, the configuration holds no camera or no image input, or the model's
  // batch does not fit the cameras. A missing or broken post-process file
  // raises the YAML library's error.
  bool Init(const GrimemapConfig& config);

  // inputs: "color" (8-bit, 3 channels). Fills `result` from the detections of
  // the first batch image, in descending probability. False (ERROR logged)
  // before a successful Init, without a result record, on a colour image the
  // pre-processing refuses and on an engine failure. A malformed model output
  // raises the decoder's error.
  bool DoInference(const ImageMap& inputs,
                   std::shared_ptr<grimemap_data::DirtyStatusResultData>& result);

 private:
  void FitLetterboxes(const ImageMap& inputs, const cv::Size& model_size);

  GrimemapConfig config_;
  std::shared_ptr<nuvexia::alg::common::AIEngine> engine_;
  std::map<std::string, nuvexia::alg::common::AIBuff> inputs_;
  std::map<std::string, nuvexia::alg::common::AIBuff> outputs_;
  std::shared_ptr<nuvexia::model::Yolov8Postprocess> decoder_;
  bool ready_ = false;
};

}  // namespace grimemap
}  // namespace nuvexia::perception
