// Decoder of the instance-segmentation model's outputs: boxes from the three
// detection heads, suppression of same-class overlaps and full-image masks
// from the mask prototypes.
//
// Tensors (k = 0, 1, 2 for the heads of stride 8, 16, 32), all [batch,
// channels, rows, columns], batch-major:
//   "images"                 input, dims 2/3 give the model height/width
//   "output<k>_box"          4 x bins side-distance logits per grid cell
//   "output<k>_class"        class logits per grid cell
//   "output<k>_class_argmax" best class per grid cell (int32)
//   "output<k>_mask"         mask coefficients per grid cell
//   "proto"                  mask prototypes, grid of model size / 4
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <yaml-cpp/yaml.h>

#include "ai_engine/ai_engine.h"
#include "segmentation/model/object.h"
#include "segmentation/model/pre_param.h"

namespace nuvexia::model {

// Abstract base of model post-processors; holds the engine configuration.
class CvModel {
 public:
  explicit CvModel(const nuvexia::alg::common::AIEngineConfig& engine_config)
      : engine_config_(engine_config) {}
  virtual ~CvModel() = default;
  // Hooks for post-processors that keep resources between runs.
  virtual void Prepare() = 0;
  virtual void Release() = 0;

 protected:
  nuvexia::alg::common::AIEngineConfig engine_config_;
};

// Raised by the decoder's constructor when the model's batch size differs
// from the number of configured cameras (after an ERROR line).
class BatchMismatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Rules on which the detectors' decoders differ; the defaults are the toilet
// detector's.
struct DecodeRules {
  // true: topk > 0 caps the objects per image, 0 gives none, < 0 no cap.
  // false: topk is a switch: 0 gives none, any other value no cap.
  bool topk_caps = true;
  // An argmax tensor without data yields no candidates from its head instead
  // of refusing the whole inference.
  bool empty_argmax_skips_head = false;
  // Masks from the whole prototype grid (sigmoid, margins removed, resized to
  // the source, box region above 0.5) instead of from the box's grid cells.
  bool whole_grid_masks = false;
};

class Yolov8Postprocess : public CvModel {
 public:
  // Reads "conf_thres", "nms_thres" and "topk" from post_process, the tensor
  // shapes from engine_config, and builds one letterbox record per batch image
  // from input_size. Throws the YAML library's exceptions for missing or bad
  // keys, std::out_of_range for missing tensors or short shapes,
  // std::invalid_argument for tensor shapes that do not fit together, and
  // BatchMismatchError when the batch size differs from input_size.size().
  Yolov8Postprocess(const YAML::Node& post_process,
                    const nuvexia::alg::common::AIEngineConfig& engine_config,
                    const std::vector<cv::Size>& input_size, const DecodeRules& rules = {});
  ~Yolov8Postprocess() override = default;

  void Prepare() override {}
  void Release() override {}

  // Decodes one inference: objects gets one list per batch image, objects in
  // descending probability. Throws std::out_of_range when a configured tensor
  // has no buffer in outputs, std::length_error when a buffer is too small.
  void PostProcess(std::map<std::string, nuvexia::alg::common::AIBuff>& outputs,
                   std::vector<std::vector<Object>>& objects);

  // Decodes one head of one batch image; the four pointers address the image's
  // slice of each tensor. Appends the kept candidates and returns their count.
  int decodeBoxes_fp32(void* box_tensor, void* class_tensor, void* argmax_tensor, void* mask_tensor,
                       int grid_h, int grid_w, int model_h, int model_w, int stride, int bins,
                       std::vector<cv::Rect_<int>>& boxes, std::vector<float>& mask_coefficients,
                       std::vector<float>& probabilities, std::vector<int>& class_ids,
                       float conf_threshold, const PreParam& pre_param);

  // out := seg_channels x (seg_height * seg_width) float view of proto (no copy).
  void decodeMask_fp32(void* proto, cv::Mat& out);
  // Crops every prototype row of protos to roi (grid cells), stored row by row.
  void SubSegmentsProtos(cv::Mat protos, cv::Mat& out, cv::Rect_<int> roi);

  int32_t seg_channels = 0;
  int32_t seg_width = 0;
  int32_t seg_height = 0;
  float conf_threshold = 0.0f;
  float nms_threshold = 0.0f;
  int32_t topk = 0;  // see DecodeRules::topk_caps
  int32_t strides[3] = {8, 16, 32};
  int32_t class_num = 0;
  int32_t batch_num = 0;
  std::map<std::string, int32_t> offset;  // elements per batch image by tensor name
  std::vector<PreParam> pre_params;       // one per batch image
  DecodeRules rules;

 private:
  // True when the output step may add another object to its image.
  bool BelowTopk(int produced) const;
  // Candidates of one head of one batch image; 0 for an empty argmax tensor
  // when the rules allow it.
  int DecodeHead(std::map<std::string, nuvexia::alg::common::AIBuff>& outputs, int head, int32_t b,
                 std::vector<cv::Rect_<int>>& boxes, std::vector<float>& coefficients,
                 std::vector<float>& probabilities, std::vector<int>& class_ids);
  // Full-image mask of one object from its coefficients; false when the box is
  // too small for the prototype grid.
  bool DecodeObjectMask(const cv::Mat& protos, const float* coefficients, const cv::Rect_<int>& box,
                        const PreParam& p, cv::Mat& mask);
  // The box's footprint on the prototype grid; false (WARN) when it is empty.
  bool FootprintOnGrid(const cv::Rect_<int>& box, const PreParam& p, cv::Rect* roi) const;
};

// Logistic function and its inverse.
float sigmoid(float x);
float unsigmoid(float y);

// Sorts values[left..right] into descending order, applying every move to
// indices too; returns the final position of the first pivot.
int quickSortIndiceInverse(std::vector<float>& values, int left, int right,
                           std::vector<int>& indices);

// Intersection over union of two corner boxes (+1 pixel convention).
float CalculateOverlap(float xmin0, float ymin0, float xmax0, float ymax0, float xmin1, float ymin1,
                       float xmax1, float ymax1);

// Within class_id, marks (order[j] = -1) every candidate that overlaps a
// higher-ranked one by more than threshold.
int nms(int count, std::vector<cv::Rect>& boxes, std::vector<int> class_ids,
        std::vector<int>& order, int class_id, float threshold);

}  // namespace nuvexia::model
