// Decoding of a request's image file, bounded by what the decoder will
// build and spend: the header is read first (image_header.h), and only a
// file whose header declares at most kMaxRequestImagePixels and whose
// decoding costs no more than the bounds of decode_cost.h reaches the
// decoder; WebP is decoded in a worker of bounded memory and CPU
// (webp_worker_decode.h), the others by cv::imdecode.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace nuvexia::perception {

enum class RequestImageOutcome {
  kDecoded,
  kNotDecoded,  // not an image file read here, too costly, or the decoder gave no picture
  kTooLarge,    // too many pixels by the header, or by OpenCV's own cap
};

struct RequestImageDecode {
  RequestImageOutcome outcome = RequestImageOutcome::kNotDecoded;
  cv::Mat image;       // 8-bit BGR when decoded
  std::string reason;  // why not decoded, for the log
};

RequestImageDecode DecodeRequestImage(const std::vector<unsigned char>& bytes);

}  // namespace nuvexia::perception
