// Stages of one localisation on the processor: descriptor matching of 1000
// live against 500 map keypoints, and the pose optimiser on 300 pairs with a
// 4,800-point camera cloud on one thread. Run pinned to one core, e.g.
//   taskset -c 2 ./dedode_bench --benchmark_repetitions=5
// and compare the medians with the 100 ms budget of a whole localisation.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>

#include "dedode/dedode_inference.h"
#include "fixture_keypoint_dataset/keypoint_dataset.h"
#include "fixture_keypoint_dataset/plane_world.h"

namespace {

using nuvexia::alg::common::AIBuff;
using nuvexia::perception::dedode::DedodeLoc;

// Both stages print progress lines on every call; keep them out of the report.
class QuietStdout {
 public:
  QuietStdout() : old_(std::cout.rdbuf(sink_.rdbuf())) {}
  ~QuietStdout() { std::cout.rdbuf(old_); }

 private:
  std::ostringstream sink_;
  std::streambuf* old_;
};

template <class T>
AIBuff Buff(size_t n, T value) {
  AIBuff b;
  b.data->resize(n * sizeof(T));
  std::fill_n(reinterpret_cast<T*>(b.data->data()), n, value);
  return b;
}

AIBuff RandomDescriptors(size_t n, std::mt19937& rng) {
  AIBuff b = Buff<float>(n * 256, 0.0f);
  std::normal_distribution<float> dist(0.0f, 1.0f);
  float* v = reinterpret_cast<float*>(b.data->data());
  for (size_t i = 0; i < n * 256; ++i) v[i] = dist(rng);
  return b;
}

void BM_DoImageMatch(benchmark::State& state) {
  std::mt19937 rng(1);
  DedodeLoc loc;
  AIBuff a = RandomDescriptors(1000, rng), b = RandomDescriptors(500, rng);
  AIBuff mask_a = Buff<int32_t>(1000, 1), mask_b = Buff<int32_t>(500, 1);
  AIBuff inds_a = Buff<int32_t>(1000, 0), inds_b = Buff<int32_t>(1000, 0);
  AIBuff valid_len = Buff<int32_t>(1, 0);
  QuietStdout quiet;
  for (auto _ : state) {
    loc.DoImageMatch(a, mask_a, b, mask_b, 2.0f, 0.01f, inds_a, inds_b, valid_len);
    benchmark::DoNotOptimize(valid_len.data->data());
  }
}
BENCHMARK(BM_DoImageMatch)->Unit(benchmark::kMillisecond);

// Argument 0: the default limits (2 s, 1000 iterations; the solver's
// tolerances are rarely met on this scene, so the time limit usually ends it).
// Argument N > 0: N iterations and no time limit (15 reach the optimum here).
void BM_DoMatchOpt(benchmark::State& state) {
  fixture::PlaneWorldOptions options;
  options.camera_cloud_points = 4800;
  const fixture::PlaneWorld world = fixture::MakePlaneWorld(options);
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("dedode_bench_" + std::to_string(::getpid()));
  fixture::KeypointDataSet set;
  set.plan_means = world.plane_means;
  set.plan_norms = world.plane_norms;
  for (const auto& p : world.world_cloud->points) set.world_cloud.push_back(p.getVector3fMap());
  fixture::WriteKeypointDataSet(fixture::MappingDataFolder(root.string(), "c1", "open"), set);

  DedodeLoc loc;
  loc.config().toilet_data_path = root.string();
  loc.config().opt_thread_num = 1;
  if (state.range(0) > 0) {
    loc.config().max_pose_opt_it = static_cast<int>(state.range(0));
    loc.config().max_opt_time_second = 60.0f;
  }
  if (!loc.ReadDataSet("c1", "open")) {
    state.SkipWithError("data set not loaded");
    return;
  }
  std::filesystem::remove_all(root);
  const Eigen::Isometry3d start = fixture::Perturb(world.camera_pose, 0.05, 3.0);
  DedodeLoc::CameraPoseLoc initial;
  initial.rotation = Eigen::Quaterniond(start.linear()).cast<float>();
  initial.translation = start.translation().cast<float>();
  QuietStdout quiet;
  for (auto _ : state) {
    DedodeLoc::CameraPoseLoc pose = initial;
    loc.DoMatchOpt(world.camera_points, world.map_points, pose, world.camera_cloud);
    benchmark::DoNotOptimize(pose);
  }
}
BENCHMARK(BM_DoMatchOpt)->Arg(0)->Arg(15)->Unit(benchmark::kMillisecond);

}  // namespace
