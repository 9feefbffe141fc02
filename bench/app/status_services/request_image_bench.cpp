// What decoding one request image costs, for the costly files of the image
// table and for the most each bound lets through: "before" hands the bytes
// to cv::imdecode (what the header check alone let through), "after" takes
// the request path (DecodeRequestImage). Each run decodes in a child
// process of its own; the counters are that child's CPU seconds (its WebP
// worker's included) and its peak resident memory above what it started
// with. Run on one core:
//   taskset -c 2 ./request_image_bench
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

#include <opencv2/imgcodecs.hpp>

#include "costly_images.h"
#include "decode_cost.h"
#include "request_image_decode.h"

namespace {

namespace np = nuvexia::perception;
using status_test::ImageBytes;

long StatusKb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

struct ChildCost {
  double cpu_seconds = -1;
  double peak_mb = -1;
  double decoded = 0;  // 1 when a picture came out
};

// Decodes in a child and reads back its cost: its CPU time with its
// worker's, and its peak resident memory (the high-water mark, reset when
// the child starts, read while it holds the picture) or its worker's, each
// above the child's resident memory at its start.
ChildCost CostInChild(const std::function<cv::Mat()>& decode) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_ends[0]);
    ::malloc_trim(0);  // freed heap the decoder would reuse unseen by the peak
    const long start_kb = StatusKb("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    const cv::Mat picture = decode();
    const long peak_kb = StatusKb("VmHWM");
    rusage workers{};
    ::getrusage(RUSAGE_CHILDREN, &workers);
    char text[160];
    const int n = std::snprintf(text, sizeof text, "%ld %f %ld %ld %d", start_kb,
                                Seconds(workers.ru_utime) + Seconds(workers.ru_stime),
                                workers.ru_maxrss, peak_kb, !picture.empty());
    (void)!::write(pipe_ends[1], text, n);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  char text[160] = {};
  (void)!::read(pipe_ends[0], text, sizeof text - 1);
  ::close(pipe_ends[0]);
  int status = 0;
  rusage child{};
  ::wait4(pid, &status, 0, &child);
  long start_kb = 0;
  long worker_kb = 0;
  long peak_kb = 0;
  double worker_cpu = 0;
  ChildCost cost;
  std::sscanf(text, "%ld %lf %ld %ld %lf", &start_kb, &worker_cpu, &worker_kb, &peak_kb,
              &cost.decoded);
  cost.cpu_seconds = Seconds(child.ru_utime) + Seconds(child.ru_stime) + worker_cpu;
  cost.peak_mb = std::max(peak_kb, worker_kb) / 1024.0 - start_kb / 1024.0;
  return cost;
}

void Report(benchmark::State& state, const ChildCost& cost) {
  state.counters["cpu_s"] = cost.cpu_seconds;
  state.counters["peak_MB"] = cost.peak_mb;
  state.counters["decoded"] = cost.decoded;
}

const std::map<std::string, ImageBytes>& Files() {
  static const std::map<std::string, ImageBytes> files = [] {
    using namespace status_test;
    std::map<std::string, ImageBytes> f;
    PngParts text;
    text.text_chunks = 100;
    text.text_bytes = 7'900'000;
    f["png_ztxt_100"] = CraftedPng(text);
    text.text_chunks = 990;
    f["png_ztxt_990"] = CraftedPng(text);
    text.text_chunks = np::kMaxPngCompressedChunks;
    text.exif_bytes = np::kMaxPngExifBytes;
    f["png_ztxt_8_exif_64k_bound"] = CraftedPng(text);
    PngParts exif;
    exif.exif_bytes = 500'000;
    f["png_exif_500k"] = CraftedPng(exif);
    PngParts data;
    data.image_mib = 1000;
    f["png_1x1_image_data_1000mib"] = CraftedPng(data);
    f["png_4000x4000_rgba16"] =
        Encoded(".png", cv::Mat(4000, 4000, CV_16UC4, cv::Scalar(1, 2, 3, 4)));
    f["webp_lossless_65536_groups"] = WebpLosslessManyGroups(1024, 1024);
    f["webp_lossless_4000x4000"] =
        Encoded(".webp", cv::Mat(4000, 4000, CV_8UC3, cv::Scalar(9, 8, 7)),
                {cv::IMWRITE_WEBP_QUALITY, 101});
    const ImageBytes grey = LibjpegFlatPicture(4000, 4000, 1, false, true);
    f["jpeg_arith_progressive_100_scans"] =
        JpegScansRepeated(LibjpegFlatPicture(4000, 4000, 1, true, true), 100);
    f["jpeg_progressive_100_scans"] = JpegScansRepeated(grey, 100);
    f["jpeg_progressive_block_bound"] =
        JpegScansRepeated(grey, static_cast<int>(np::kMaxJpegScanBlocks / 250'000));
    f["jpeg_colour_progressive_4000x4000"] = LibjpegFlatPicture(4000, 4000, 3, false, true);
    f["jpeg_cmyk_progressive_4000x4000"] = LibjpegFlatPicture(4000, 4000, 4, false, true);
    cv::Mat noise(3000, 4000, CV_8UC3);
    cv::randu(noise, 0, 255);
    f["jpeg_motion_photo"] = MotionPhoto(Encoded(".jpg", noise), std::size_t{8} << 20);
    return f;
  }();
  return files;
}

void BM_Before(benchmark::State& state, const std::string& name) {
  const ImageBytes& bytes = Files().at(name);
  for (auto _ : state) {
    Report(state, CostInChild([&] { return cv::imdecode(bytes, cv::IMREAD_COLOR); }));
  }
}

void BM_After(benchmark::State& state, const std::string& name) {
  const ImageBytes& bytes = Files().at(name);
  for (auto _ : state) {
    Report(state, CostInChild([&] { return np::DecodeRequestImage(bytes).image; }));
  }
}

const bool kRegistered = [] {
  const char* costly[] = {"png_ztxt_100",
                          "png_ztxt_990",
                          "png_exif_500k",
                          "png_1x1_image_data_1000mib",
                          "webp_lossless_65536_groups",
                          "jpeg_arith_progressive_100_scans",
                          "jpeg_progressive_100_scans",
                          "jpeg_motion_photo"};
  const char* at_bounds[] = {
      "png_ztxt_8_exif_64k_bound",         "png_4000x4000_rgba16",
      "webp_lossless_4000x4000",           "jpeg_progressive_block_bound",
      "jpeg_colour_progressive_4000x4000", "jpeg_cmyk_progressive_4000x4000"};
  for (const char* name : costly) {
    benchmark::RegisterBenchmark((std::string("Before/") + name).c_str(), BM_Before, name)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  for (const char* name : costly) {
    benchmark::RegisterBenchmark((std::string("After/") + name).c_str(), BM_After, name)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  for (const char* name : at_bounds) {
    benchmark::RegisterBenchmark((std::string("After/") + name).c_str(), BM_After, name)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
