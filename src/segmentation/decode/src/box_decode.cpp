// Box decoding of the three detection heads, ranking and suppression.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <set>

#include "logger/logger.h"
#include "segmentation/model/yolov8_postprocess.h"

namespace nuvexia::model {
namespace {

// Limits a corner to [0, limit]; zero, negative and not-a-number give 0.
float ClampCorner(float value, float limit) { return value > 0.0f ? std::min(value, limit) : 0.0f; }

// Expected bin of one side's distance distribution. The maximum is
// subtracted before exponentiating so large logits cannot overflow.
float SideDistance(const float* logits, int bins, int stride_elements) {
  float top = logits[0];
  for (int b = 1; b < bins; ++b) top = std::max(top, logits[b * stride_elements]);
  float sum = 0.0f;
  float weighted = 0.0f;
  for (int b = 0; b < bins; ++b) {
    const float e = std::exp(logits[b * stride_elements] - top);
    sum += e;
    weighted += static_cast<float>(b) * e;
  }
  return weighted / sum;
}

// The buffer of a tensor, checked to hold every batch slice decoding reads.
uint8_t* TensorSlice(std::map<std::string, nuvexia::alg::common::AIBuff>& outputs,
                     const std::map<std::string, int32_t>& offset, const std::string& name,
                     int32_t batch_num, int32_t batch) {
  nuvexia::alg::common::AIBuff& buffer = outputs.at(name);
  const size_t slice = static_cast<size_t>(offset.at(name)) * sizeof(float);
  const size_t needed = slice * static_cast<size_t>(batch_num);
  if (!buffer.data || buffer.data->size() < needed) {
    throw std::length_error("output tensor " + name + " holds " +
                            std::to_string(buffer.data ? buffer.data->size() : 0) +
                            " bytes, decoding needs " + std::to_string(needed));
  }
  return buffer.data->data() + slice * static_cast<size_t>(batch);
}

}  // namespace

float sigmoid(float x) {
  const float e = std::exp(-x);
  return static_cast<float>(1.0 / (1.0 + static_cast<double>(e)));
}

float unsigmoid(float y) {
  const float ratio = static_cast<float>(1.0 / static_cast<double>(y) - 1.0);
  return -std::log(ratio);
}

int quickSortIndiceInverse(std::vector<float>& values, int left, int right,
                           std::vector<int>& indices) {
  // The partition scheme fixes the order of equal values. The smaller side is
  // sorted by recursion and the larger one in this loop, which keeps the
  // stack depth logarithmic even for equal or already sorted values.
  int first_pivot = -1;
  while (left < right) {
    const float key = values[left];
    const int key_index = indices[left];
    int low = left;
    int high = right;
    while (low < high) {
      while (low < high && values[high] <= key) --high;
      values[low] = values[high];
      indices[low] = indices[high];
      while (low < high && values[low] >= key) ++low;
      values[high] = values[low];
      indices[high] = indices[low];
    }
    values[low] = key;
    indices[low] = key_index;
    if (first_pivot < 0) first_pivot = low;
    if (low - left < right - low) {
      quickSortIndiceInverse(values, left, low - 1, indices);
      left = low + 1;
    } else {
      quickSortIndiceInverse(values, low + 1, right, indices);
      right = low - 1;
    }
  }
  return first_pivot < 0 ? left : first_pivot;
}

float CalculateOverlap(float xmin0, float ymin0, float xmax0, float ymax0, float xmin1, float ymin1,
                       float xmax1, float ymax1) {
  const float w = static_cast<float>(
      std::max(0.0, static_cast<double>(std::min(xmax0, xmax1) - std::max(xmin0, xmin1)) + 1.0));
  const float h = static_cast<float>(
      std::max(0.0, static_cast<double>(std::min(ymax0, ymax1) - std::max(ymin0, ymin1)) + 1.0));
  const float inter = w * h;
  const float area0 = static_cast<float>(static_cast<double>(xmax0 - xmin0) + 1.0) *
                      static_cast<float>(static_cast<double>(ymax0 - ymin0) + 1.0);
  const float area1 = static_cast<float>(static_cast<double>(xmax1 - xmin1) + 1.0) *
                      static_cast<float>(static_cast<double>(ymax1 - ymin1) + 1.0);
  const float total = static_cast<float>(static_cast<double>(area0) + area1 - inter);
  return total <= 0.0f ? 0.0f : inter / total;
}

int nms(int count, std::vector<cv::Rect>& boxes, std::vector<int> class_ids,
        std::vector<int>& order, int class_id, float threshold) {
  for (int i = 0; i < count; ++i) {
    const int n = order[i];
    if (n == -1 || class_ids[n] != class_id) continue;
    const cv::Rect& a = boxes[n];
    for (int j = i + 1; j < count; ++j) {
      const int m = order[j];
      if (m == -1 || class_ids[m] != class_id) continue;
      const cv::Rect& b = boxes[m];
      const float overlap = CalculateOverlap(
          static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.x + a.width),
          static_cast<float>(a.y + a.height), static_cast<float>(b.x), static_cast<float>(b.y),
          static_cast<float>(b.x + b.width), static_cast<float>(b.y + b.height));
      if (overlap > threshold) order[j] = -1;
    }
  }
  return 0;
}

int Yolov8Postprocess::decodeBoxes_fp32(void* box_tensor, void* class_tensor, void* argmax_tensor,
                                        void* mask_tensor, int grid_h, int grid_w, int /*model_h*/,
                                        int /*model_w*/, int stride, int bins,
                                        std::vector<cv::Rect_<int>>& boxes,
                                        std::vector<float>& mask_coefficients,
                                        std::vector<float>& probabilities,
                                        std::vector<int>& class_ids, float conf_threshold_prob,
                                        const PreParam& p) {
  const float* box = static_cast<const float*>(box_tensor);
  const float* cls = static_cast<const float*>(class_tensor);
  const int32_t* argmax = static_cast<const int32_t*>(argmax_tensor);
  const float* mask = static_cast<const float*>(mask_tensor);
  const int grid_len = grid_h * grid_w;
  const float threshold = unsigmoid(conf_threshold_prob);
  int count = 0;
  int bad_class = 0;
  for (int i = 0; i < grid_h; ++i) {
    for (int j = 0; j < grid_w; ++j) {
      const int c = i * grid_w + j;
      const int32_t k = argmax[c];
      // The index comes from the model: never let it address outside the class tensor.
      if (k < 0 || k >= class_num) {
        ++bad_class;
        continue;
      }
      const float score = cls[static_cast<size_t>(k) * grid_len + c];
      if (!(score > threshold)) continue;

      float d[4];
      for (int q = 0; q < 4; ++q) {
        d[q] = SideDistance(box + static_cast<size_t>(q) * bins * grid_len + c, bins, grid_len);
      }
      const auto corner = [stride](float cell_plus_distance, float pad, float scale) {
        return static_cast<float>(((static_cast<double>(cell_plus_distance) + 0.5) * stride - pad) *
                                  scale);
      };
      const float fj = static_cast<float>(j);
      const float fi = static_cast<float>(i);
      const float x1 = ClampCorner(corner(fj - d[0], p.pad_x, p.scale), p.src_width);
      const float y1 = ClampCorner(corner(fi - d[1], p.pad_y, p.scale), p.src_height);
      const float x2 = ClampCorner(corner(fj + d[2], p.pad_x, p.scale), p.src_width);
      const float y2 = ClampCorner(corner(fi + d[3], p.pad_y, p.scale), p.src_height);
      const cv::Rect_<int> rect(static_cast<int>(x1), static_cast<int>(y1),
                                static_cast<int>(x2 - x1), static_cast<int>(y2 - y1));
      if (rect.width <= 0 || rect.height <= 0) {
        // Only this cell is dropped; the rest of the row is still decoded.
        LOG_WARN_FMT("decodeBoxes warning, w = {}, h ={}", x2 - x1, y2 - y1);
        continue;
      }
      boxes.push_back(rect);
      probabilities.push_back(sigmoid(score));
      class_ids.push_back(k);
      for (int m = 0; m < seg_channels; ++m) {
        mask_coefficients.push_back(mask[static_cast<size_t>(m) * grid_len + c]);
      }
      ++count;
    }
  }
  if (bad_class > 0) {
    LOG_WARN_FMT("decodeBoxes_fp32: {} cell(s) with a class index outside 0..{} ignored", bad_class,
                 class_num - 1);
  }
  return count;
}

bool Yolov8Postprocess::BelowTopk(int produced) const {
  if (topk == 0) return false;
  if (!rules.topk_caps || topk < 0) return true;
  return produced < topk;
}

int Yolov8Postprocess::DecodeHead(std::map<std::string, nuvexia::alg::common::AIBuff>& outputs,
                                  int head, int32_t b, std::vector<cv::Rect_<int>>& boxes,
                                  std::vector<float>& coefficients,
                                  std::vector<float>& probabilities, std::vector<int>& class_ids) {
  const auto& output_shape = engine_config_.output_shape;
  const std::string prefix = "output" + std::to_string(head);
  if (rules.empty_argmax_skips_head) {
    const nuvexia::alg::common::AIBuff& argmax = outputs.at(prefix + "_class_argmax");
    if (!argmax.data || argmax.data->empty()) return 0;
  }
  const std::vector<int64_t>& box_shape = output_shape.at(prefix + "_box");
  const std::vector<int64_t>& image_shape = engine_config_.input_shape.at("images");
  const int bins = static_cast<int>(output_shape.at("output0_box").at(1) / 4);
  const auto slice = [&](const char* suffix) {
    return static_cast<void*>(TensorSlice(outputs, offset, prefix + suffix, batch_num, b));
  };
  return decodeBoxes_fp32(slice("_box"), slice("_class"), slice("_class_argmax"), slice("_mask"),
                          static_cast<int>(box_shape.at(2)), static_cast<int>(box_shape.at(3)),
                          static_cast<int>(image_shape.at(2)), static_cast<int>(image_shape.at(3)),
                          strides[head], bins, boxes, coefficients, probabilities, class_ids,
                          conf_threshold, pre_params.at(static_cast<size_t>(b)));
}

void Yolov8Postprocess::PostProcess(std::map<std::string, nuvexia::alg::common::AIBuff>& outputs,
                                    std::vector<std::vector<Object>>& objects) {
  objects.resize(static_cast<size_t>(std::max(batch_num, 0)));
  std::vector<cv::Rect_<int>> boxes;
  std::vector<float> coefficients;
  std::vector<float> probabilities;
  std::vector<int> class_ids;
  for (int32_t b = 0; b < batch_num; ++b) {
    boxes.clear();
    coefficients.clear();
    probabilities.clear();
    class_ids.clear();
    const PreParam& p = pre_params.at(static_cast<size_t>(b));
    int count = 0;
    for (int head = 0; head < 3; ++head) {
      count += DecodeHead(outputs, head, b, boxes, coefficients, probabilities, class_ids);
    }
    cv::Mat protos;
    decodeMask_fp32(TensorSlice(outputs, offset, "proto", batch_num, b), protos);
    LOG_DEBUG_FMT("batch number = {}, batch index = {}, validCount: {}", batch_num, b, count);
    if (count == 0) continue;

    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    quickSortIndiceInverse(probabilities, 0, count - 1, order);
    const std::set<int> classes(class_ids.begin(), class_ids.end());
    for (int class_id : classes) {
      nms(count, boxes, class_ids, order, class_id, nms_threshold);
    }

    int produced = 0;
    for (int i = 0; i < count; ++i) {
      if (!BelowTopk(produced)) break;
      const int n = order[i];
      if (n == -1) continue;
      Object object;
      object.box = cv::Rect_<float>(boxes[n]);
      object.label = class_ids[n];
      object.prob = probabilities[i];
      if (!DecodeObjectMask(protos, coefficients.data() + static_cast<size_t>(n) * seg_channels,
                            boxes[n], p, object.mask)) {
        continue;
      }
      objects[b].push_back(std::move(object));
      ++produced;
    }
  }
}

}  // namespace nuvexia::model
