// One pass of the ArUco worker on a 1280x720 image with two markers of one
// dictionary, beside marker detection alone on the same image: the ratio of
// the two medians is detection's share of the pass.
// Run on one core: taskset -c 2 ./aruco_bench (OpenCV is held to one thread).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <opencv2/aruco.hpp>

#include "aruco_detection/aruco_detection_thread.h"
#include "fixture_aruco/marker_scene.h"

namespace {

namespace fs = std::filesystem;
using nuvexia::perception::threads::ArucoDetectionConfig;
using nuvexia::perception::threads::ArucoDetectionInData;
using nuvexia::perception::threads::ArucoDetectionThread;

const std::string kCamera = "cam";

fixture_aruco::MarkerScene Scene() {
  fixture_aruco::MarkerScene scene;
  scene.distortion = fixture_aruco::TypicalDistortion();
  scene.world_in_camera = fixture_aruco::WorldInFront(0.5, 15.0);
  fixture_aruco::PlacedMarker a, b;
  a.id = 3;
  a.translation = {-0.15, 0.05, 0.0};
  b.id = 17;
  b.translation = {0.15, -0.06, 0.0};
  scene.markers = {a, b};
  return scene;
}

// One core: OpenCV's own worker threads would only compete for it.
const bool kOneThread = [] {
  cv::setNumThreads(1);
  return true;
}();

const cv::Mat& Image() {
  static const cv::Mat image = fixture_aruco::Render(Scene());
  return image;
}

void BM_RunOnce(benchmark::State& state) {
  const fs::path path = fs::temp_directory_path() / ("aruco_bench_" + std::to_string(::getpid()));
  std::ofstream(path) << fixture_aruco::ConfigYaml(Scene(), kCamera);
  auto config = std::make_shared<ArucoDetectionConfig>();
  if (!config->LoadFromYaml(path.string())) state.SkipWithError("configuration not loaded");
  fs::remove(path);
  ArucoDetectionThread thread;
  thread.Init(config);
  auto input = std::make_shared<ArucoDetectionInData>(1.0);
  input->camera_images[kCamera] = {1.0, "", Image()};
  nuvexia::utils::RecordMap in{{"rgb_input", input}};
  for (auto _ : state) {
    nuvexia::utils::RecordMap out;
    benchmark::DoNotOptimize(thread.RunOnce(in, out));
  }
}
BENCHMARK(BM_RunOnce)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_DetectMarkers(benchmark::State& state) {
  const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100);
  for (auto _ : state) {
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    cv::aruco::detectMarkers(Image(), dictionary, corners, ids,
                             cv::aruco::DetectorParameters::create());
    benchmark::DoNotOptimize(ids.data());
  }
}
BENCHMARK(BM_DetectMarkers)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace
