// handle_traj_check end to end as a program on a 1280 x 720 detection folder
// with the generated ONNX handle model, and each of its stages in-process.
// Run on one core: taskset -c N ./handle_check_bench
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include "fixture_handle/handle_scene.h"
#include "fixture_tensor/onnx_model.h"
#include "handle_traj_check/checker_inputs.h"
#include "handle_traj_check/checker_report.h"
#include "handle_traj_check/handle_reference_point_corrector.h"
#include "handle_traj_check/trajectory_check.h"
#include "knobmask/knobmask.h"

namespace {

namespace fs = std::filesystem;
namespace kb = nuvexia::perception::knobmask;

// One folder, model and engine file for the whole run.
struct BenchFolder {
  BenchFolder()
      : scene(fixture_handle::MakeHandleScene(fixture_handle::Variant::kBeside)),
        root(fs::temp_directory_path() / ("handle_bench_" + std::to_string(::getpid()))) {
    setenv("SPDLOG_LEVEL", "error", 0);
    engine = fixture_handle::MakeOnnxModel(scene, root / "model");
    fixture_handle::WriteDetectionFolder(scene, root / "data");
    fixture_tensor::WriteEngineYaml(engine, root / "engine.yaml");
    fixture_handle::WritePostProcessYaml(root / "post.yaml");
  }
  ~BenchFolder() { fs::remove_all(root); }

  kb::KnobmaskConfig DetectorConfig() const {
    kb::KnobmaskConfig config;
    config.engine_config = engine;
    config.post_process_config_path = (root / "post.yaml").string();
    config.camera_infos["color"].width = scene.size.width;
    config.camera_infos["color"].height = scene.size.height;
    return config;
  }

  fixture_handle::HandleScene scene;
  fs::path root;
  nuvexia::alg::common::AIEngineConfig engine;
};

BenchFolder& Folder() {
  static BenchFolder folder;
  return folder;
}

void BM_ProcessEndToEnd(benchmark::State& state) {
  auto& f = Folder();
  const std::string command = std::string(HANDLE_TRAJ_CHECK) + " " + (f.root / "data").string() +
                              " " + (f.root / "engine.yaml").string() + " " +
                              (f.root / "post.yaml").string() + " " + (f.root / "out").string() +
                              " >/dev/null 2>&1";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (status != 0) state.SkipWithError("handle_traj_check failed");
  }
}
BENCHMARK(BM_ProcessEndToEnd)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

// The program's start-up alone (loading its libraries): the usage run.
void BM_StageProcessStartUp(benchmark::State& state) {
  const std::string command = std::string(HANDLE_TRAJ_CHECK) + " >/dev/null 2>&1";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(std::system(command.c_str()));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_StageProcessStartUp)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

void BM_StageReadInputs(benchmark::State& state) {
  const auto& f = Folder();
  const fs::path data = f.root / "data";
  std::ostringstream err;
  for (auto _ : state) {
    cv::Mat color = cv::imread((data / "color_success.jpg").string(), cv::IMREAD_COLOR);
    cv::Mat depth = cv::imread((data / "depth.png").string(), cv::IMREAD_UNCHANGED);
    kb::CameraInfoFile camera;
    Eigen::Quaterniond q;
    Eigen::Vector3d t;
    nuvexia::alg::common::AIEngineConfig engine;
    benchmark::DoNotOptimize(
        kb::ReadCameraInfoFile((data / "camera_info.yaml").string(), camera, err) &&
        kb::ReadBaseToCameraTf((data / "tf_base_to_camera.yaml").string(), q, t, err) &&
        kb::ReadEngineYaml((f.root / "engine.yaml").string(), engine, err));
    benchmark::DoNotOptimize(color.data);
    benchmark::DoNotOptimize(depth.data);
  }
}
BENCHMARK(BM_StageReadInputs)->Unit(benchmark::kMillisecond);

void BM_StageDetectorInit(benchmark::State& state) {
  const auto config = Folder().DetectorConfig();
  for (auto _ : state) {
    kb::Knobmask detector;
    if (!detector.Init(config)) state.SkipWithError("Init failed");
  }
}
BENCHMARK(BM_StageDetectorInit)->Unit(benchmark::kMillisecond);

void BM_StageDetectorInference(benchmark::State& state) {
  const auto& f = Folder();
  kb::Knobmask detector;
  if (!detector.Init(f.DetectorConfig())) state.SkipWithError("Init failed");
  detector.export_point_lists = true;
  const kb::ImageMap images{{"color", std::make_shared<cv::Mat>(f.scene.color)},
                            {"depth", std::make_shared<cv::Mat>(f.scene.depth)}};
  const nuvexia::perception::knobmask_data::ToiletInfo info;
  for (auto _ : state) {
    auto result =
        std::make_shared<nuvexia::perception::knobmask_data::ToiletHandleStatusResultData>();
    if (!detector.DoInference(images, f.scene.q, f.scene.t, f.scene.K, info, info, "check_all",
                              result)) {
      state.SkipWithError("DoInference failed");
    }
  }
}
BENCHMARK(BM_StageDetectorInference)->Unit(benchmark::kMillisecond);

void BM_StageTrajectoryAndCorrection(benchmark::State& state) {
  const auto& f = Folder();
  const kb::OfflineTrajectoryLoader loader((f.root / "data").string());
  for (auto _ : state) {
    const auto trajectory =
        loader.load_trajectory(fixture_handle::kUuid, fixture_handle::kTrajectoryId);
    const auto& start = trajectory.get_start_point().end_position;
    benchmark::DoNotOptimize(
        kb::validate_and_project(start, f.scene.handle_mask, f.scene.K, f.scene.q, f.scene.t));
    benchmark::DoNotOptimize(
        kb::correct(start, f.scene.handle_mask, f.scene.depth, f.scene.K, f.scene.q, f.scene.t));
  }
}
BENCHMARK(BM_StageTrajectoryAndCorrection)->Unit(benchmark::kMillisecond);

void BM_StageOutputs(benchmark::State& state) {
  const auto& f = Folder();
  const auto correction = kb::correct(f.scene.start, f.scene.handle_mask, f.scene.depth, f.scene.K,
                                      f.scene.q, f.scene.t);
  const fs::path out = f.root / "stage_out";
  fs::create_directories(out);
  for (auto _ : state) {
    std::ofstream summary(out / "summary.txt", std::ios::trunc);
    kb::WriteCorrectionLine(summary, correction);
    cv::imwrite((out / "overlay.png").string(),
                kb::DrawOverlay(f.scene.color, f.scene.handle_mask, correction));
    kb::SavePointCloudAsPLY((out / "points.ply").string(),
                            {correction.start_point, correction.corrected_point});
  }
}
BENCHMARK(BM_StageOutputs)->Unit(benchmark::kMillisecond);

}  // namespace
