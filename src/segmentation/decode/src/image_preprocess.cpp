#include "segmentation/image_preprocess.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "logger/logger.h"

namespace nuvexia::perception::segmentation {
namespace {

const cv::Scalar kPadColour(114, 114, 114, 0);

bool IsDepthKey(const std::string& key) { return key.find("depth") != std::string::npos; }

// Scales the image so its longer side is S, swaps blue and red, and pads it
// with grey to exactly S x S (centred; an odd remainder goes below / right).
cv::Mat Letterbox(const cv::Mat& image, int side) {
  const float scale =
      static_cast<float>(side) / static_cast<float>(std::max(image.rows, image.cols));
  // Rounded like the decoder's letterbox record (CreatePreParm), so that a
  // product such as 1000 x 0.64f = 639.99998 still gives 640; at least one
  // pixel, so that extreme aspect ratios still resize.
  const auto scaled = [&](int length) {
    return std::clamp(static_cast<int>(std::round(static_cast<float>(length) * scale)), 1, side);
  };
  const int new_w = scaled(image.cols);
  const int new_h = scaled(image.rows);
  cv::Mat resized;
  cv::resize(image, resized, cv::Size(new_w, new_h), 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(resized, resized, cv::COLOR_BGR2RGB);
  cv::Mat padded = MakeSquare(resized);
  // Truncation of the scaled size or an odd difference of sides leaves the
  // square short of S; the model expects S x S planes.
  if (padded.rows < side || padded.cols < side) {
    cv::copyMakeBorder(padded, padded, 0, side - padded.rows, 0, side - padded.cols,
                       cv::BORDER_CONSTANT, kPadColour);
  }
  return padded;
}

}  // namespace

cv::Mat MakeSquare(const cv::Mat& image) {
  int top = 0, bottom = 0, left = 0, right = 0;
  if (image.cols >= image.rows) {
    top = bottom = (image.cols - image.rows) / 2;
  } else {
    left = right = (image.rows - image.cols) / 2;
  }
  cv::Mat square;
  cv::copyMakeBorder(image, square, top, bottom, left, right, cv::BORDER_CONSTANT, kPadColour);
  return square;
}

int64_t PopulateData(const cv::Mat& image, float* dst) {
  if (image.type() != CV_8UC3) {
    LOG_ERROR("Invalid data");
    return 0;
  }
  // Exact sample / 255 for every 8-bit value, without a division per sample.
  static const std::array<float, 256> kUnit = [] {
    std::array<float, 256> table{};
    for (int v = 0; v < 256; ++v) table[v] = static_cast<float>(v) / 255.0f;
    return table;
  }();
  const int rows = image.rows;
  const int cols = image.cols;
  const size_t plane = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  float* plane0 = dst;
  float* plane1 = dst + plane;
  float* plane2 = dst + 2 * plane;
  for (int i = 0; i < rows; ++i) {
    const uint8_t* row = image.ptr<uint8_t>(i);
    const size_t base = static_cast<size_t>(i) * static_cast<size_t>(cols);
    for (int j = 0; j < cols; ++j) {
      plane2[base + j] = kUnit[row[3 * j]];
      plane1[base + j] = kUnit[row[3 * j + 1]];
      plane0[base + j] = kUnit[row[3 * j + 2]];
    }
  }
  return static_cast<int64_t>(12) * static_cast<int64_t>(plane);
}

bool PreProcessImages(const std::map<std::string, std::shared_ptr<cv::Mat>>& images,
                      nuvexia::alg::common::AIBuff& input, const cv::Size& input_size,
                      std::map<std::string, cv::Mat>* padded_images) {
  LOG_DEBUG("----------PreProcessImage() is called----------");
  const int side = std::max(input_size.width, input_size.height);
  if (side <= 0) {
    LOG_ERROR("Invalid model input size %d x %d", input_size.width, input_size.height);
    return false;
  }

  // Check everything before writing, so a refused call leaves the buffer as it was.
  std::vector<std::pair<const std::string*, const cv::Mat*>> colour;
  for (const auto& [key, image] : images) {
    if (IsDepthKey(key)) continue;
    if (!image || image->empty() || image->type() != CV_8UC3) {
      LOG_ERROR("Invalid data: colour image \"%s\" is not a non-empty 8-bit 3-channel image",
                key.c_str());
      return false;
    }
    colour.emplace_back(&key, image.get());
  }
  const size_t slot_floats = 3 * static_cast<size_t>(side) * static_cast<size_t>(side);
  const size_t needed = colour.size() * slot_floats * sizeof(float);
  const size_t available = input.data ? input.data->size() : 0;
  if (available < needed) {
    LOG_ERROR("Input buffer holds %zu bytes, %zu colour image(s) of %d x %d need %zu", available,
              colour.size(), side, side, needed);
    return false;
  }

  float* dst = reinterpret_cast<float*>(input.data->data());
  for (size_t k = 0; k < colour.size(); ++k) {
    cv::Mat padded = Letterbox(*colour[k].second, side);
    PopulateData(padded, dst + k * slot_floats);
    if (padded_images != nullptr) (*padded_images)[*colour[k].first] = std::move(padded);
  }
  return true;
}

}  // namespace nuvexia::perception::segmentation
