// Grasp correction service: the request road from decoded images to the
// answer (no image waits, no grasp script: own placement, no record) through
// the close-range detector on a synthetic engine serving a rendered 1280x720
// scene, its stages, and the record on its own. Figures on one core:
//
//   taskset -c 0 build/bench/app/adaptive/adaptive_bench  (one command line)
//     --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "adaptive_nearlid_detector.h"
#include "adaptive_record.h"
#include "correction_rig.h"
#include "fixture_scene/scene.h"
#include "fixture_tensor/tensor_builder.h"
#include "flexlid/adaptive_nohandle_grasp_generator.h"
#include "logger/logger.h"

namespace {

using namespace nuvexia::perception;

constexpr int32_t kFramework = 7171;

// The rig with the real detector: an open lid seen by the front camera.
struct Setup {
  adaptive_test::CorrectionRig rig;
  fixture_scene::Scene scene = fixture_scene::StandardToilet(85.0, 0.0);
  fixture_scene::Camera camera = fixture_scene::LookAt({0.85, 0.05, 1.6}, {0.12, 0.0, 0.42});
  fixture_scene::Rendering rendering = fixture_scene::Render(scene, camera);
  std::shared_ptr<AdaptiveDetector> detector;
  std::vector<Eigen::Vector3d> lid_cloud;

  Setup() {
    quorvane::Logger::Instance("adaptive_bench").logger->set_level(spdlog::level::err);
    fixture_tensor::ModelSpec spec;
    spec.sources = {cv::Size(camera.width, camera.height)};
    auto feed = std::make_shared<fixture_tensor::EngineFeed>();
    feed->outputs = fixture_tensor::BuildOutputs(spec, {fixture_scene::PlantedObjects(rendering)});
    fixture_tensor::RegisterSyntheticEngine(kFramework, feed);
    const auto post =
        rig.tree.WriteFile("post_process.yaml",
                           "conf_thres: 0.5\nnms_thres: 0.45\ntopk: 20\n"
                           "class: {0: lid_front, 1: lid_back, 2: seat_front, 3: seat_back}\n");
    sensor_msgs::msg::CameraInfo info;
    info.header.frame_id = "camera_color";
    info.width = camera.width;
    info.height = camera.height;
    info.k = {camera.fx, 0, camera.cx, 0, camera.fy, camera.cy, 0, 0, 1};
    rig.settings.color_camera_infos["camera_color"] =
        std::make_shared<sensor_msgs::msg::CameraInfo>(info);
    detector = CreateNearlidDetector(fixture_tensor::MakeEngineConfig(spec, kFramework),
                                     post.string(), info);
    rig.real_detector = detector.get();
    rig.SetImages(rendering.color, rendering.depth);
    rig.q_camera = camera.q;
    rig.t_camera = camera.t;
    AdaptiveDetection detection;
    const AdaptiveImages images{{"color", std::make_shared<cv::Mat>(rendering.color)},
                                {"depth", std::make_shared<cv::Mat>(rendering.depth)}};
    detector->Detect(images, camera.q, camera.t, camera.K(), detection);
    for (const auto& group : detection.point_lists) {
      for (const auto& entry : group) {
        if (entry.label <= 1)
          lid_cloud.insert(lid_cloud.end(), entry.points.begin(), entry.points.end());
      }
    }
  }
};

Setup& Get() {
  static Setup setup;
  return setup;
}

void BM_RequestRoad(benchmark::State& state) {
  auto& s = Get();
  for (auto _ : state) {
    const AdaptiveAnswer answer = s.rig.Run(adaptive_test::PoseYaml("close_lid"));
    if (answer.x.size() != 1) state.SkipWithError("request not answered");
    benchmark::DoNotOptimize(answer);
  }
  state.counters["lid_points"] = double(s.lid_cloud.size());
}
BENCHMARK(BM_RequestRoad)->Unit(benchmark::kMillisecond);

void BM_StageDetector(benchmark::State& state) {
  auto& s = Get();
  const AdaptiveImages images{{"color", std::make_shared<cv::Mat>(s.rendering.color)},
                              {"depth", std::make_shared<cv::Mat>(s.rendering.depth)}};
  for (auto _ : state) {
    AdaptiveDetection detection;
    s.detector->Detect(images, s.camera.q, s.camera.t, s.camera.K(), detection);
    benchmark::DoNotOptimize(detection);
  }
}
BENCHMARK(BM_StageDetector)->Unit(benchmark::kMillisecond);

void BM_StageOutlineFrame(benchmark::State& state) {
  auto& s = Get();
  for (auto _ : state) benchmark::DoNotOptimize(adaptive::build(s.lid_cloud));
}
BENCHMARK(BM_StageOutlineFrame)->Unit(benchmark::kMillisecond);

void BM_StageStartPoint(benchmark::State& state) {
  auto& s = Get();
  for (auto _ : state) {
    const nearlid::OfflineTrajectoryLoader loader(s.rig.settings.toilet_info_root);
    benchmark::DoNotOptimize(loader.load_no_handle_grasp_source("c01", "task_close_lid-hook-3"));
  }
}
BENCHMARK(BM_StageStartPoint)->Unit(benchmark::kMillisecond);

// The same road with the record written (raw and visual parts); the record's
// own time is this minus the road's.
void BM_RoadWithRecord(benchmark::State& state) {
  auto& s = Get();
  s.rig.settings.save_raw = true;
  s.rig.settings.save_visualization = true;
  for (auto _ : state) {
    const AdaptiveAnswer answer = s.rig.Run(adaptive_test::PoseYaml("close_lid"));
    benchmark::DoNotOptimize(answer);
  }
  s.rig.settings.save_raw = false;
  s.rig.settings.save_visualization = false;
  std::filesystem::remove_all(s.rig.settings.record_root);
}
BENCHMARK(BM_RoadWithRecord)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
