// A self-contained instance mask chain over the whole prototype grid, and the
// affine int8 quantisation helpers.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace nuvexia::model {

// coefficients (1 x protos.rows) times protos, reshaped to `rows` rows.
cv::Mat ComputeProtoMask(const cv::Mat& protos, const float* coefficients, int rows, int columns);
// m := 1 / (1 + e^-m), in place.
void Sigmoid(cv::Mat& m);
cv::Mat ResizeToInput(const cv::Mat& m, const cv::Size& size);
// The region of m that the centred source image covers in the model input.
cv::Mat RemoveLetterbox(const cv::Mat& m, int src_width, int src_height,
                        const cv::Size& model_size);
cv::Mat ResizeToOriginal(const cv::Mat& m, int width, int height);
// Box region of m, 255 above threshold and 0 elsewhere, 8-bit.
cv::Mat CropBoxMask(const cv::Mat& m, const cv::Rect_<int>& box, float threshold);
// The whole chain: out is a CV_8UC1 mask of the source size, non-zero only
// inside box.
void PostprocessSegMask(const cv::Mat& protos, const float* coefficients, const cv::Rect_<int>& box,
                        int src_width, int src_height, const cv::Size& model_size, float threshold,
                        cv::Mat& out);

// value clamped to [min, max], truncated toward zero (not-a-number gives 0).
int __clip(float value, float min, float max);
int8_t qntF32ToAffine(float value, int zero_point, float scale);
float deqntAffineToF32(int8_t value, int zero_point, float scale);

}  // namespace nuvexia::model
