// Decoding of a request's image file: the header is read first
// (image_header.h), and only a file whose header declares at most
// kMaxRequestImagePixels and shows no cause of cost (decode_cost.h) reaches
// the decoder, which runs in the decode worker under its limits
// (decode_worker.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "decode_worker.h"

namespace nuvexia::perception {

enum class RequestImageOutcome {
  kDecoded,
  kNotAnImage,  // by its header, not an image file read here (`reason` says why)
  kNotDecoded,  // the decoder gave no picture: `reason` says why (its message)
  kRefused,     // a cause of cost in the file, a decode limit passed, a worker fault:
                // `reason` names it for the answer
  kTooLarge,    // too many pixels by the header, or by OpenCV's own cap
};

struct RequestImageDecode {
  RequestImageOutcome outcome = RequestImageOutcome::kNotDecoded;
  cv::Mat image;       // 8-bit BGR when decoded
  std::string reason;  // why not decoded
  // The decoder's own warnings (at most kMaxDecoderWarningLines) and the
  // bytes of them left out.
  std::vector<std::string> warnings;
  std::size_t warning_bytes_dropped = 0;
  double cpu_seconds = -1;      // in the worker; -1 when it was not reached or not known
  int64_t peak_growth_kb = -1;  // the worker's resident peak above the picture's start
};

RequestImageDecode DecodeRequestImage(const std::vector<unsigned char>& bytes,
                                      DecodeWorker& worker);

}  // namespace nuvexia::perception
