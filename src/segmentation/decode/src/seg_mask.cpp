#include "segmentation/model/seg_mask.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace nuvexia::model {

cv::Mat ComputeProtoMask(const cv::Mat& protos, const float* coefficients, int rows,
                         int /*columns*/) {
  const cv::Mat coefficient_row(1, protos.rows, CV_32FC1, const_cast<float*>(coefficients));
  const cv::Mat product = coefficient_row * protos;
  return product.reshape(1, rows);
}

void Sigmoid(cv::Mat& m) {
  cv::Mat e;
  cv::exp(-m, e);
  m = 1.0 / (1.0 + e);
}

cv::Mat ResizeToInput(const cv::Mat& m, const cv::Size& size) {
  cv::Mat out;
  cv::resize(m, out, size, 0, 0, cv::INTER_LINEAR);
  return out;
}

cv::Mat RemoveLetterbox(const cv::Mat& m, int src_width, int src_height,
                        const cv::Size& model_size) {
  const float rw = static_cast<float>(model_size.width) / static_cast<float>(src_width);
  const float rh = static_cast<float>(model_size.height) / static_cast<float>(src_height);
  const float r = rw < rh ? rw : rh;
  const int new_w = static_cast<int>(std::round(static_cast<float>(src_width) * r));
  const int new_h = static_cast<int>(std::round(static_cast<float>(src_height) * r));
  const int dx = (model_size.width - new_w) / 2;
  const int dy = (model_size.height - new_h) / 2;
  return m(cv::Rect(dx, dy, new_w, new_h)).clone();
}

cv::Mat ResizeToOriginal(const cv::Mat& m, int width, int height) {
  cv::Mat out;
  cv::resize(m, out, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  return out;
}

cv::Mat CropBoxMask(const cv::Mat& m, const cv::Rect_<int>& box, float threshold) {
  cv::Mat binary;
  cv::threshold(m(box), binary, threshold, 255, cv::THRESH_BINARY);
  cv::Mat out;
  binary.convertTo(out, CV_8U);
  return out;
}

void PostprocessSegMask(const cv::Mat& protos, const float* coefficients, const cv::Rect_<int>& box,
                        int src_width, int src_height, const cv::Size& model_size, float threshold,
                        cv::Mat& out) {
  cv::Mat mask =
      ComputeProtoMask(protos, coefficients, protos.cols / model_size.width, model_size.width);
  Sigmoid(mask);
  mask = ResizeToInput(mask, model_size);
  mask = RemoveLetterbox(mask, src_width, src_height, model_size);
  mask = ResizeToOriginal(mask, src_width, src_height);
  const cv::Mat cropped = CropBoxMask(mask, box, threshold);
  out = cv::Mat::zeros(src_height, src_width, CV_8UC1);
  cropped.copyTo(out(box));
}

int __clip(float value, float min, float max) {
  if (std::isnan(value)) return 0;  // converting NaN to int is undefined
  const float clipped = value <= min ? min : (value >= max ? max : value);
  return static_cast<int>(clipped);
}

int8_t qntF32ToAffine(float value, int zero_point, float scale) {
  const float shifted = value / scale + static_cast<float>(zero_point);
  return static_cast<int8_t>(__clip(shifted, -128.0f, 127.0f));
}

float deqntAffineToF32(int8_t value, int zero_point, float scale) {
  return static_cast<float>(static_cast<int>(value) - zero_point) * scale;
}

}  // namespace nuvexia::model
