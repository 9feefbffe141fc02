// Instance masks from the mask prototypes, cut to each object's box.
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "logger/logger.h"
#include "segmentation/model/seg_mask.h"
#include "segmentation/model/yolov8_postprocess.h"

namespace nuvexia::model {

void Yolov8Postprocess::decodeMask_fp32(void* proto, cv::Mat& out) {
  out = cv::Mat(seg_channels, seg_height * seg_width, CV_32FC1, proto);
}

void Yolov8Postprocess::SubSegmentsProtos(cv::Mat protos, cv::Mat& out, cv::Rect_<int> roi) {
  if (roi.x < 0 || roi.y < 0 || roi.width < 0 || roi.height < 0 || roi.x + roi.width > seg_width ||
      roi.y + roi.height > seg_height ||
      static_cast<int64_t>(seg_width) * seg_height > protos.cols) {
    throw std::out_of_range("SubSegmentsProtos: roi outside the prototype grid");
  }
  out.create(protos.rows, roi.width * roi.height, protos.type());
  const size_t element = protos.elemSize();
  const size_t run = static_cast<size_t>(roi.width) * element;
  for (int i = roi.y; i < roi.y + roi.height; ++i) {
    const size_t src_col = static_cast<size_t>(i) * seg_width + roi.x;
    const size_t dst_col = static_cast<size_t>(i - roi.y) * roi.width;
    for (int m = 0; m < out.rows; ++m) {
      std::memcpy(out.ptr(m) + dst_col * element, protos.ptr(m) + src_col * element, run);
    }
  }
}

bool Yolov8Postprocess::FootprintOnGrid(const cv::Rect_<int>& box, const PreParam& p,
                                        cv::Rect* roi) const {
  // Grid cells per source pixel, and the source-side padding of the square.
  float s = 0.0f;
  float pad_x = 0.0f;
  float pad_y = 0.0f;
  if (p.src_width < p.src_height) {
    s = static_cast<float>(seg_width) / p.src_height;
    pad_x = (p.src_height - p.src_width) * 0.5f;
  } else {
    s = static_cast<float>(seg_width) / p.src_width;
    pad_y = (p.src_width - p.src_height) * 0.5f;
  }
  const int ws = static_cast<int>(static_cast<float>(box.width) * s);
  const int hs = static_cast<int>(static_cast<float>(box.height) * s);
  const cv::Rect grid(0, 0, seg_width, seg_height);
  *roi = cv::Rect(static_cast<int>((pad_x + static_cast<float>(box.x)) * s),
                  static_cast<int>((pad_y + static_cast<float>(box.y)) * s), ws, hs) &
         grid;
  if (ws == 0 || hs == 0 || roi->empty()) {
    LOG_WARN("segment rectangle is too small,[%d x %d]", ws, hs);
    return false;
  }
  return true;
}

bool Yolov8Postprocess::DecodeObjectMask(const cv::Mat& protos, const float* coefficients,
                                         const cv::Rect_<int>& box, const PreParam& p,
                                         cv::Mat& mask) {
  cv::Rect roi;
  if (!FootprintOnGrid(box, p, &roi)) return false;
  const int src_width = static_cast<int>(p.src_width);
  const int src_height = static_cast<int>(p.src_height);
  if (rules.whole_grid_masks) {
    // Boxes are clamped to the source image; the intersection only guards it.
    const cv::Rect inside = box & cv::Rect(0, 0, src_width, src_height);
    if (inside.empty()) return false;
    PostprocessSegMask(protos, coefficients, inside, src_width, src_height,
                       cv::Size(seg_width, seg_height), 0.5f, mask);
    return true;
  }

  cv::Mat crop;
  SubSegmentsProtos(protos, crop, roi);
  const cv::Mat coefficient_row(1, seg_channels, CV_32FC1, const_cast<float*>(coefficients));
  const cv::Mat product = coefficient_row * crop;
  const cv::Mat linear = product.reshape(1, roi.height);
  cv::Mat resized;
  cv::resize(linear, resized, cv::Size(box.width, box.height), 0, 0, cv::INTER_LINEAR);

  mask = cv::Mat::zeros(src_height, src_width, CV_8UC1);
  const cv::Rect inside = box & cv::Rect(0, 0, mask.cols, mask.rows);
  if (inside.empty()) return true;
  const cv::Rect in_resized(inside.x - box.x, inside.y - box.y, inside.width, inside.height);
  // A logit above 0 is a probability above 0.5.
  cv::Mat target = mask(inside);
  cv::compare(resized(in_resized), 0.0, target, cv::CMP_GT);
  return true;
}

}  // namespace nuvexia::model
