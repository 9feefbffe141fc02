// Cost of the detector's road after the model has run, on a rendered
// 1280 x 720 colour and depth pair with a 640 x 640 model (synthetic engine):
// decode, masks to points, major-class planes (with the lid's voxel cluster
// and plane fit apart), and the whole call with the close-lid grasp search,
// also on a depth image with 0.1 % out-of-range readings. Pre-processing and the engine call are
// measured too so that the post-inference share of the whole call can be read off.
//
// Run on one core: taskset -c 0 ./bowlmask_detector_bench
#include <cstdlib>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "segmentation/geometry/cloud_utils.h"
#include "segmentation/geometry/plane.h"
#include "segmentation/image_preprocess.h"
#include "road_fixture.h"

namespace seg = nuvexia::perception::segmentation;

namespace {

namespace bd = nuvexia::perception::bowlmask_data;
namespace bm = nuvexia::perception::bowlmask;
using Eigen::Vector3d;

// Log lines go to stdout at info level; the figures here are for the
// algorithm, so only warnings are printed.
const int kQuietLogs = (setenv("SPDLOG_LEVEL", "warning", 0), cv::setNumThreads(1), 0);

struct Bench {
  road_test::Rig rig{7301, road_test::kPostProcess};
  fixture_scene::Scene scene = fixture_scene::StandardToilet(37.0, 0.0);
  fixture_scene::Camera camera = road_test::FrontCamera();
  fixture_scene::Rendering rendering;
  bm::ImageMap images;
  // The same scene with 0.1 % of the depth pixels at the out-of-range value.
  bm::ImageMap far_images;
  bd::ToiletInfo info;
  std::map<std::string, nuvexia::alg::common::AIBuff> outputs;

  Bench() {
    (void)kQuietLogs;
    if (!rig.detector().Init(rig.config())) std::abort();
    rendering = fixture_scene::Render(scene, camera);
    rig.Plant(road_test::Objects(rendering));
    images = road_test::Images(rendering);
    fixture_scene::DepthFaults far;
    far.far_share = 0.001;
    far_images = images;
    far_images["depth"] =
        std::make_shared<cv::Mat>(fixture_scene::WithDepthFaults(rendering.depth, far));
    info = road_test::ReferenceInfo(scene, Vector3d::Zero());
    outputs = rig.feed().outputs;
  }
  static Bench& Get() {
    static Bench bench;
    return bench;
  }

  // Base-frame points of the lid (label 0) in the clean scene.
  std::vector<Eigen::Vector3d> LidPoints() {
    auto res = std::make_shared<bd::BowlmaskResData>();
    rig.detector().PostProcess(images, outputs, res);
    std::map<int, cv::Mat> masks;
    auto lists = rig.detector().GetPointCloudFromMasks(res->objects, images, camera.K(), camera.q,
                                                       camera.t, masks);
    return lists.at(0).at(0).points;
  }
};

void WholeCall(benchmark::State& state, const bm::ImageMap& images) {
  Bench& b = Bench::Get();
  for (auto _ : state) {
    auto result = std::make_shared<bd::ToiletStatusResultData>();
    const bool ok = b.rig.detector().DoInference(images, b.camera.q, b.camera.t, b.camera.K(),
                                                 b.info, b.info, "close_lid", result);
    benchmark::DoNotOptimize(ok);
  }
}

void BM_WholeCall(benchmark::State& state) { WholeCall(state, Bench::Get().images); }

// Goal: within twice the clean call.
void BM_WholeCallFarReadings(benchmark::State& state) { WholeCall(state, Bench::Get().far_images); }

void BM_PreProcess(benchmark::State& state) {
  Bench& b = Bench::Get();
  nuvexia::alg::common::AIBuff input;
  input.data->assign(3 * 640 * 640 * sizeof(float), 0);
  for (auto _ : state)
    benchmark::DoNotOptimize(b.rig.detector().PreProcess(b.images, input, cv::Size(640, 640)));
}

void BM_EngineCall(benchmark::State& state) {
  Bench& b = Bench::Get();
  nuvexia::alg::common::AIEngine engine;
  if (engine.Init(b.rig.config().engine_config) != 0) std::abort();
  std::map<std::string, nuvexia::alg::common::AIBuff> inputs;
  inputs["images"].data->assign(3 * 640 * 640 * sizeof(float), 0);
  auto outputs = b.outputs;
  for (auto _ : state) benchmark::DoNotOptimize(engine.DoInference(inputs, outputs));
}

void BM_Decode(benchmark::State& state) {
  Bench& b = Bench::Get();
  for (auto _ : state) {
    auto res = std::make_shared<bd::BowlmaskResData>();
    b.rig.detector().PostProcess(b.images, b.outputs, res);
    benchmark::DoNotOptimize(res->objects.data());
  }
}

void BM_MasksToPoints(benchmark::State& state) {
  Bench& b = Bench::Get();
  auto res = std::make_shared<bd::BowlmaskResData>();
  b.rig.detector().PostProcess(b.images, b.outputs, res);
  for (auto _ : state) {
    std::map<int, cv::Mat> masks;
    auto lists = b.rig.detector().GetPointCloudFromMasks(res->objects, b.images, b.camera.K(),
                                                         b.camera.q, b.camera.t, masks);
    benchmark::DoNotOptimize(lists.data());
  }
}

void BM_MajorClassPlanes(benchmark::State& state) {
  Bench& b = Bench::Get();
  auto res = std::make_shared<bd::BowlmaskResData>();
  b.rig.detector().PostProcess(b.images, b.outputs, res);
  std::map<int, cv::Mat> masks;
  const auto lists = b.rig.detector().GetPointCloudFromMasks(res->objects, b.images, b.camera.K(),
                                                             b.camera.q, b.camera.t, masks);
  const auto& config = b.rig.config();
  for (auto _ : state) {
    auto parts = b.rig.detector().ProcessPointCloudByMajorClass(lists, config.class_names, {});
    benchmark::DoNotOptimize(parts.data());
  }
}

// The lid's share of the plane step: voxel grid and largest cluster, then
// the plane fit on its full-resolution points.
void BM_LidVoxelCluster(benchmark::State& state) {
  const auto points = Bench::Get().LidPoints();
  for (auto _ : state) {
    auto cluster = seg::voxelizeAndKeepLargestCluster(points, 0.02, 30);
    benchmark::DoNotOptimize(cluster.data());
  }
}

void BM_LidPlaneFit(benchmark::State& state) {
  const auto points = Bench::Get().LidPoints();
  for (auto _ : state) benchmark::DoNotOptimize(seg::EstimatePlaneNormalRANSAC(points));
}

#define ROAD_BENCH(fn)                \
  BENCHMARK(fn)                       \
      ->Unit(benchmark::kMillisecond) \
      ->Repetitions(9)                \
      ->ReportAggregatesOnly(true)    \
      ->MinTime(0.5)

ROAD_BENCH(BM_WholeCall);
ROAD_BENCH(BM_WholeCallFarReadings);
ROAD_BENCH(BM_PreProcess);
ROAD_BENCH(BM_EngineCall);
ROAD_BENCH(BM_Decode);
ROAD_BENCH(BM_MasksToPoints);
ROAD_BENCH(BM_MajorClassPlanes);
ROAD_BENCH(BM_LidVoxelCluster);
ROAD_BENCH(BM_LidPlaneFit);

}  // namespace
