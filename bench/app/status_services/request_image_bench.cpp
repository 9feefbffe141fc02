// What decoding one request image costs.
//
// Camera pictures (JPEG baseline and progressive, PNG 8 and 16 bit, WebP
// lossy and lossless, 1920 x 1080 and 4000 x 3000): "InProcess" decodes in
// this process as the node once did (cv::imdecode; libwebp straight to BGR
// for WebP), "Worker" takes the request path (DecodeRequestImage) through
// one decode worker that stays up, as in the node. The difference of their
// times is the worker's added latency; worker_cpu_ms is the picture's CPU
// time inside the worker.
//
// Costly files: "Before" hands the bytes to cv::imdecode in a child process
// of its own (what the header check alone let through; held to 30 s of CPU,
// cpu_s then reads 30), "After" takes the request path; the counters are
// CPU seconds (the child's, or this thread's and the worker's), the peak
// resident growth (the child's, or the worker's) and node_ms, the CPU time
// of the node's own thread on the request path (the checks it makes before
// the worker, handing the file over, taking the answer).
//
// "Median50" decodes a 1920 x 1080 PNG and JPEG 50 times each in this
// process and through the worker: compare the medians. node_ms of
// "Worker/jpeg_baseline_4000x3000" is what a 12-megapixel JPEG costs the
// node's own thread (the picture stays in the memory the worker wrote it
// to).
// Run on one core:
//   taskset -c 2 ./request_image_bench
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <webp/decode.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

#include <opencv2/imgcodecs.hpp>

#include "costly_images.h"
#include "decode_worker.h"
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

double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// The one worker of the bench, as the node holds one.
np::DecodeWorker& Worker() {
  static np::DecodeWorker worker(PERCEPTION_IMAGE_WORKER, np::DecodeLimits{});
  return worker;
}

struct Cost {
  double cpu_seconds = -1;
  double peak_mb = -1;
  double decoded = 0;  // 1 when a picture came out
};

void Report(benchmark::State& state, const Cost& cost) {
  state.counters["cpu_s"] = cost.cpu_seconds;
  state.counters["peak_MB"] = cost.peak_mb;
  state.counters["decoded"] = cost.decoded;
}

// Decodes in a child held to kChildCpuSeconds and reads back its CPU time
// and its peak resident memory (the high-water mark, reset when the child
// starts, read while it holds the picture) above its start.
constexpr int kChildCpuSeconds = 30;

Cost CostInChild(const std::function<cv::Mat()>& decode) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_ends[0]);
    const rlimit cpu{kChildCpuSeconds, kChildCpuSeconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::malloc_trim(0);  // freed heap the decoder would reuse unseen by the peak
    const long start_kb = StatusKb("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    const cv::Mat picture = decode();
    char text[96];
    const int n = std::snprintf(text, sizeof text, "%ld %ld %d", start_kb, StatusKb("VmHWM"),
                                !picture.empty());
    (void)!::write(pipe_ends[1], text, n);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  char text[96] = {};
  (void)!::read(pipe_ends[0], text, sizeof text - 1);
  ::close(pipe_ends[0]);
  int status = 0;
  rusage child{};
  ::wait4(pid, &status, 0, &child);
  long start_kb = 0;
  long peak_kb = 0;
  Cost cost;
  std::sscanf(text, "%ld %ld %lf", &start_kb, &peak_kb, &cost.decoded);
  cost.cpu_seconds = Seconds(child.ru_utime) + Seconds(child.ru_stime);
  cost.peak_mb = (peak_kb - start_kb) / 1024.0;
  return cost;
}

const std::vector<std::pair<int, int>> kCameraSizes = {{1920, 1080}, {4000, 3000}};
const char* const kCameraFormats[] = {"jpeg_baseline", "jpeg_progressive", "png_8bit",
                                      "png_16bit",     "webp_lossy",       "webp_lossless"};

// One camera picture, "<format>_<cols>x<rows>", made at its first use.
const ImageBytes& CameraPicture(const std::string& name) {
  static std::map<std::string, ImageBytes> files;
  if (const auto found = files.find(name); found != files.end()) return found->second;
  using status_test::Encoded;
  const std::size_t cut = name.rfind('_');
  const std::string format = name.substr(0, cut);
  int cols = 0;
  int rows = 0;
  std::sscanf(name.c_str() + cut + 1, "%dx%d", &cols, &rows);
  const cv::Mat picture = status_test::CameraLikePicture(cols, rows);
  cv::Mat deep;
  picture.convertTo(deep, CV_16UC3, 257.0);
  ImageBytes& bytes = files[name];
  if (format == "jpeg_baseline") bytes = Encoded(".jpg", picture, {cv::IMWRITE_JPEG_QUALITY, 90});
  if (format == "jpeg_progressive") {
    bytes = Encoded(".jpg", picture, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
  }
  if (format == "png_8bit") bytes = Encoded(".png", picture);
  if (format == "png_16bit") bytes = Encoded(".png", deep);
  if (format == "webp_lossy") bytes = Encoded(".webp", picture, {cv::IMWRITE_WEBP_QUALITY, 90});
  if (format == "webp_lossless") bytes = Encoded(".webp", picture, {cv::IMWRITE_WEBP_QUALITY, 101});
  return bytes;
}

cv::Mat InProcessDecode(const std::string& name, const ImageBytes& bytes) {
  if (name.rfind("webp", 0) != 0) return cv::imdecode(bytes, cv::IMREAD_COLOR);
  int width = 0;
  int height = 0;
  uint8_t* pixels = WebPDecodeBGR(bytes.data(), bytes.size(), &width, &height);
  if (pixels == nullptr) return {};
  cv::Mat picture = cv::Mat(height, width, CV_8UC3, pixels).clone();
  WebPFree(pixels);
  return picture;
}

void BM_InProcess(benchmark::State& state, const std::string& name) {
  const ImageBytes& bytes = CameraPicture(name);
  for (auto _ : state) benchmark::DoNotOptimize(InProcessDecode(name, bytes));
}

void BM_Worker(benchmark::State& state, const std::string& name) {
  const ImageBytes& bytes = CameraPicture(name);
  Worker().Start();
  double worker_cpu = 0;
  double node_cpu = 0;
  double decoded = 0;
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    const np::RequestImageDecode decode = np::DecodeRequestImage(bytes, Worker());
    node_cpu += ThreadCpuSeconds() - start;
    worker_cpu += std::max(decode.cpu_seconds, 0.0);
    decoded += !decode.image.empty();
  }
  state.counters["worker_cpu_ms"] = 1000 * worker_cpu / state.iterations();
  state.counters["node_ms"] = 1000 * node_cpu / state.iterations();
  state.counters["decoded"] = decoded / state.iterations();
}

const char* const kCostlyFiles[] = {"png_ztxt_100",
                                    "png_exif_500k",
                                    "png_1x1_image_data_1000mib",
                                    "png_1x1_empty_idat_then_1000mib",
                                    "png_256x256_64kib_stored_idat_then_1000mib",
                                    "png_2350000_bad_crc_texts",
                                    "png_1700000_repeated_times",
                                    "webp_lossless_65536_groups",
                                    "jpeg_arith_progressive_100_scans",
                                    "jpeg_progressive_100_scans",
                                    "jpeg_6000_hidden_scans",
                                    "jpeg_10x6000_hidden_scans_chained",
                                    "png_2800000_empty_idat_chunks",
                                    "png_4000x4000_grey_zeros"};

ImageBytes MakeCostlyFile(const std::string& name) {
  using namespace status_test;
  PngParts png;
  if (name == "png_ztxt_100") {
    png.text_chunks = 100;
    png.text_bytes = 7'900'000;
  } else if (name == "png_exif_500k") {
    png.exif_bytes = 500'000;
  } else if (name == "png_1x1_image_data_1000mib") {
    png.image_mib = 1000;
  } else if (name == "png_1x1_empty_idat_then_1000mib") {
    png.image_mib = 1000;
    png.empty_image_chunks_first = 1;
  } else if (name == "png_256x256_64kib_stored_idat_then_1000mib") {
    png.width = png.height = 256;
    png.stored_first_chunk = 65'536;
    png.image_mib = 1000;
  } else if (name == "png_2350000_bad_crc_texts") {
    png.bad_crc_texts = 2'350'000;
  } else if (name == "png_1700000_repeated_times") {
    png.repeated_times = 1'700'000;
  } else if (name == "png_4000x4000_grey_zeros") {
    // 16 KB that inflate to 16 MB of rows: what the node once inflated itself.
    png.width = png.height = 4000;
  } else if (name == "png_2800000_empty_idat_chunks") {
    // 32 MB of chunks the node walks one by one.
    ImageBytes file = CraftedPng(png);
    const std::size_t end_at = file.size() - 12;
    ImageBytes tail(file.begin() + static_cast<std::ptrdiff_t>(end_at), file.end());
    file.resize(end_at);
    for (int i = 0; i < 2'800'000; ++i) AppendPngChunk(file, "IDAT", {});
    Append(file, tail);
    return file;
  } else if (name == "webp_lossless_65536_groups") {
    return WebpLosslessManyGroups(1024, 1024);
  } else if (name == "jpeg_arith_progressive_100_scans") {
    return JpegScansRepeated(LibjpegFlatPicture(4000, 4000, 1, true, true), 100);
  } else if (name == "jpeg_progressive_100_scans") {
    return JpegScansRepeated(LibjpegFlatPicture(4000, 4000, 1, false, true), 100);
  } else {
    const int regions = name == "jpeg_6000_hidden_scans" ? 1 : 10;
    return JpegHiddenScans(LibjpegFlatPicture(4000, 4000, 1, false, true, 1), 6000, regions);
  }
  return CraftedPng(png);
}

const ImageBytes& CostlyFile(const std::string& name) {
  static std::map<std::string, ImageBytes> files;
  if (const auto found = files.find(name); found != files.end()) return found->second;
  return files[name] = MakeCostlyFile(name);
}

void BM_Before(benchmark::State& state, const std::string& name) {
  const ImageBytes& bytes = CostlyFile(name);
  for (auto _ : state) {
    Report(state, CostInChild([&] { return cv::imdecode(bytes, cv::IMREAD_COLOR); }));
  }
}

void BM_After(benchmark::State& state, const std::string& name) {
  const ImageBytes& bytes = CostlyFile(name);
  Worker().Start();
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    const np::RequestImageDecode decode = np::DecodeRequestImage(bytes, Worker());
    const double node = ThreadCpuSeconds() - start;
    Cost cost;
    cost.cpu_seconds = node + std::max(decode.cpu_seconds, 0.0);
    cost.peak_mb = decode.peak_growth_kb / 1024.0;
    cost.decoded = !decode.image.empty();
    Report(state, cost);
    state.counters["node_ms"] = 1000 * node;
  }
}

const bool kRegistered = [] {
  for (const auto& [cols, rows] : kCameraSizes) {
    for (const char* format : kCameraFormats) {
      const std::string name =
          std::string(format) + "_" + std::to_string(cols) + "x" + std::to_string(rows);
      benchmark::RegisterBenchmark(("InProcess/" + name).c_str(), BM_InProcess, name)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("Worker/" + name).c_str(), BM_Worker, name)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const char* picture : {"png_8bit_1920x1080", "jpeg_baseline_1920x1080"}) {
    for (const char* way : {"InProcess", "Worker"}) {
      benchmark::RegisterBenchmark((std::string("Median50/") + way + "/" + picture).c_str(),
                                   std::string(way) == "Worker" ? BM_Worker : BM_InProcess,
                                   std::string(picture))
          ->Iterations(1)
          ->Repetitions(50)
          ->ReportAggregatesOnly(true)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const char* name : kCostlyFiles) {
    benchmark::RegisterBenchmark((std::string("Before/") + name).c_str(), BM_Before, name)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("After/") + name).c_str(), BM_After, name)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
