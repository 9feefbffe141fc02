// One toilet status request from decoded images to the answer text, with the
// toilet detector on the synthetic engine and the record off, beside its
// stages measured alone. Run on one core:
//   taskset -c 2 ./status_services_bench --benchmark_repetitions=9
//       --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include "scene_world.h"
#include "toilet_pose_info.h"
#include "toilet_status_answer.h"
#include "toilet_status_service.h"

namespace {

using status_test::SceneWorld;
namespace np = nuvexia::perception;

const char kRequest[] = "task_type: check_all\ntoilet_id: scene";

SceneWorld& World() {
  static SceneWorld world(81);
  static const bool planted = (world.PublishScene(), true);
  (void)planted;
  return world;
}

// The whole request: pose information, images in, detector, answer out.
void BM_StatusRequest(benchmark::State& state) {
  SceneWorld& world = World();
  const auto ports = world.ScenePorts();
  for (auto _ : state) {
    state.PauseTiming();
    world.PublishImages();  // the messages as the middleware hands them over
    state.ResumeTiming();
    std::string answer =
        np::AnswerToiletRequest(np::kToiletStatusKind, kRequest, world.settings, ports);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_StatusRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

// Stage: the detector call alone on the same images.
void BM_StageDetector(benchmark::State& state) {
  SceneWorld& world = World();
  np::DetectorImages images = {{"color", std::make_shared<cv::Mat>(world.rendering().color)},
                               {"depth", std::make_shared<cv::Mat>(world.rendering().depth)}};
  np::ToiletInfo info;
  np::LoadToiletPoseInfo(world.settings.toilet_info_root, "scene", info);
  const auto& camera = world.camera();
  for (auto _ : state) {
    auto result = std::make_shared<nuvexia::perception::bowlmask_data::ToiletStatusResultData>();
    bool ok = world.rig().detector().DoInference(images, camera.q, camera.t, camera.K(), info, info,
                                                 "check_all", result);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_StageDetector)->Unit(benchmark::kMillisecond)->UseRealTime();

// Stage: reading and merging the compartment's pose information.
void BM_StagePoseInfo(benchmark::State& state) {
  SceneWorld& world = World();
  for (auto _ : state) {
    np::ToiletInfo info;
    auto loaded = np::LoadToiletPoseInfo(world.settings.toilet_info_root, "scene", info);
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_StagePoseInfo)->Unit(benchmark::kMillisecond)->UseRealTime();

// Stage: the answer document from a result.
void BM_StageAnswer(benchmark::State& state) {
  nuvexia::perception::bowlmask_data::ToiletStatusResultData result;
  result.lid.angle = 37.0;
  result.seat.angle = 0.5;
  for (auto _ : state) {
    std::string text = np::AnswerText(np::BuildToiletStatusAnswer("check_all", result));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_StageAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
