// Decoding of a WebP request image in a child process held to an address-
// space and a CPU limit. libwebp builds the prefix-code tables of every
// group a lossless stream (or a lossless alpha plane) declares before the
// first pixel: a 300 KB file of 1024 x 1024 pixels can make it reserve
// 770 MB and touch 360 MB of them, and nothing short of decoding the stream
// tells how many groups it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "image_header.h"

namespace nuvexia::perception {

struct WorkerLimits {
  uint64_t memory_bytes = 192ull << 20;  // address space beyond the process's own
  int cpu_seconds = 1;                   // the worker is killed past it
  double wall_seconds = 10;              // then killed, however little it ran
};

struct WebpWorkerDecode {
  cv::Mat image;       // 8-bit BGR, empty when not decoded
  std::string reason;  // why not decoded, for the log
};

// Decodes `bytes`, whose header declared `size`, as OpenCV's WebP decoder
// does for a colour read (libwebp straight to BGR).
WebpWorkerDecode DecodeWebpInWorker(const std::vector<unsigned char>& bytes,
                                    const ImageHeaderSize& size, const WorkerLimits& limits = {});

}  // namespace nuvexia::perception
