// Cost of the close-range detector's road after the model has run, on a
// rendered 1280 x 720 colour and depth pair (lid and seat) with a 640 x 640
// model (synthetic engine): decode, masks to points and both together (the
// figure with a goal: under 20 ms median on one core), with pre-processing
// and the whole call beside them.
//
// Run on one core: taskset -c 0 ./flexlid_nearlid_bench
#include <cstdlib>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "nearlid_rig.h"

namespace {

using namespace nearlid_test;

// Log lines go to stdout at info level; the figures here are for the
// algorithm, so only warnings are printed.
const int kQuietLogs = (setenv("SPDLOG_LEVEL", "warning", 0), cv::setNumThreads(1), 0);

struct Bench {
  Rig rig{7401};
  nl::Nearlid detector;
  fixture_scene::Camera camera = CloseCamera();
  fixture_scene::Rendering rendering;
  nl::ImageMap images;
  std::map<std::string, nuvexia::alg::common::AIBuff> outputs;

  Bench() {
    (void)kQuietLogs;
    if (!detector.Init(rig.config())) std::abort();
    detector.export_point_lists = true;
    rendering = fixture_scene::Render(fixture_scene::StandardToilet(100.0, 0.0), camera);
    rig.Plant(fixture_scene::PlantedObjects(rendering));
    images = Images(rendering);
    outputs = rig.feed().outputs;
  }
  static Bench& Get() {
    static Bench bench;
    return bench;
  }
  std::shared_ptr<nd::NearlidResData> Decode() {
    auto record = std::make_shared<nd::NearlidResData>();
    detector.PostProcess(images, outputs, record);
    return record;
  }
};

void BM_Decode(benchmark::State& state) {
  Bench& b = Bench::Get();
  for (auto _ : state) benchmark::DoNotOptimize(b.Decode()->objects.data());
}

void BM_MasksToPoints(benchmark::State& state) {
  Bench& b = Bench::Get();
  const auto record = b.Decode();
  for (auto _ : state) {
    std::map<int, cv::Mat> masks;
    auto lists = b.detector.GetPointCloudFromMasks(record->objects, b.images, b.camera.K(),
                                                   b.camera.q, b.camera.t, masks);
    benchmark::DoNotOptimize(lists.data());
  }
}

// Goal: under 20 ms.
void BM_PostInferenceRoad(benchmark::State& state) {
  Bench& b = Bench::Get();
  for (auto _ : state) {
    const auto record = b.Decode();
    std::map<int, cv::Mat> masks;
    auto lists = b.detector.GetPointCloudFromMasks(record->objects, b.images, b.camera.K(),
                                                   b.camera.q, b.camera.t, masks);
    benchmark::DoNotOptimize(lists.data());
  }
}

void BM_PreProcess(benchmark::State& state) {
  Bench& b = Bench::Get();
  nuvexia::alg::common::AIBuff input;
  input.data->assign(3 * 640 * 640 * sizeof(float), 0);
  for (auto _ : state)
    benchmark::DoNotOptimize(b.detector.PreProcess(b.images, input, cv::Size(640, 640)));
}

void BM_WholeCall(benchmark::State& state) {
  Bench& b = Bench::Get();
  for (auto _ : state) {
    auto result = std::make_shared<nd::NearlidStatusResultData>();
    benchmark::DoNotOptimize(b.detector.DoInference(b.images, b.camera.q, b.camera.t, b.camera.K(),
                                                    {}, {}, "check_all", result));
  }
}

#define ROAD_BENCH(fn)                \
  BENCHMARK(fn)                       \
      ->Unit(benchmark::kMillisecond) \
      ->Repetitions(9)                \
      ->ReportAggregatesOnly(true)    \
      ->MinTime(0.5)

ROAD_BENCH(BM_Decode);
ROAD_BENCH(BM_MasksToPoints);
ROAD_BENCH(BM_PostInferenceRoad);
ROAD_BENCH(BM_PreProcess);
ROAD_BENCH(BM_WholeCall);

}  // namespace
