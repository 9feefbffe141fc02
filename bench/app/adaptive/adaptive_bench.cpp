// Grasp correction service: the request road from decoded images to the
// answer (no image waits, no grasp script: own placement, no record), its
// stages, and the record on its own. Run on one core for the figures:
//
//   taskset -c 0 build/bench/app/adaptive/adaptive_bench \
//     --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <filesystem>

#include "adaptive_record.h"
#include "correction_rig.h"
#include "flexlid/adaptive_nohandle_grasp_generator.h"
#include "logger/logger.h"

namespace {

using namespace nuvexia::perception;

// A lid seen at close range: a ring of this many points.
constexpr int kLidPoints = 40000;

void Quiet() { quorvane::Logger::Instance("adaptive_bench").logger->set_level(spdlog::level::err); }

adaptive_test::CorrectionRig& Rig() {
  static adaptive_test::CorrectionRig rig;
  static const bool ready = [] {
    adaptive_test::CorrectionRig& r = rig;
    r.detector.result.point_lists[0][0].points = adaptive_test::Ring({0.6, 0.0, 0.45}, kLidPoints);
    r.SetImages(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(90, 120, 150)),
                cv::Mat(720, 1280, CV_16UC1, cv::Scalar(600)));
    r.detector.result.label_masks[0] = cv::Mat(720, 1280, CV_8UC1, cv::Scalar(255));
    return true;
  }();
  (void)ready;
  return rig;
}

void BM_RequestRoad(benchmark::State& state) {
  Quiet();
  auto& rig = Rig();
  for (auto _ : state) {
    const AdaptiveAnswer answer = rig.Run(adaptive_test::PoseYaml("close_lid"));
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_RequestRoad)->Unit(benchmark::kMillisecond);

void BM_StageOutlineFrame(benchmark::State& state) {
  Quiet();
  const auto cloud = adaptive_test::Ring({0.6, 0.0, 0.45}, kLidPoints);
  for (auto _ : state) benchmark::DoNotOptimize(adaptive::build(cloud));
}
BENCHMARK(BM_StageOutlineFrame)->Unit(benchmark::kMillisecond);

void BM_StageStartPoint(benchmark::State& state) {
  Quiet();
  auto& rig = Rig();
  for (auto _ : state) {
    const nearlid::OfflineTrajectoryLoader loader(rig.settings.toilet_info_root);
    benchmark::DoNotOptimize(loader.load_no_handle_grasp_source("c01", "task_close_lid-hook-3"));
  }
}
BENCHMARK(BM_StageStartPoint)->Unit(benchmark::kMillisecond);

void BM_Record(benchmark::State& state) {
  Quiet();
  auto& rig = Rig();
  rig.settings.save_raw = true;
  rig.settings.save_visualization = true;
  for (auto _ : state) {
    const AdaptiveAnswer answer = rig.Run(adaptive_test::PoseYaml("close_lid"));
    benchmark::DoNotOptimize(answer);
  }
  rig.settings.save_raw = false;
  rig.settings.save_visualization = false;
  std::filesystem::remove_all(rig.settings.record_root);
}
BENCHMARK(BM_Record)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
