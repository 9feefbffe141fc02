// Set-up of a task with 100k-point mapping clouds and 5k-point parts: from
// the cache (goal: median under 500 ms) and cold, with the stages that make
// up the cold path, and the plane step on 20k points.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <pcl/io/pcd_io.h>

#include "fixture_lidar/task_folder.h"
#include "toilet_status_points/toilet_status_points.h"

namespace {

namespace fs = std::filesystem;
namespace tsp = nuvexia::perception::toilet_status_points;

tsp::PointStatusPointsConfig BenchConfig() {
  tsp::PointStatusPointsConfig cfg;
  cfg.save_debug = false;
  return cfg;
}

// One generated task folder for the whole run, removed at exit.
const std::string& Folder() {
  static const std::string folder = [] {
    std::string pattern = (fs::temp_directory_path() / "tsp_bench_XXXXXX").string();
    const std::string dir = ::mkdtemp(pattern.data());
    fixture_lidar::TaskFolderOptions o;
    o.mapping_points = 100000;
    o.part_points = 5000;
    fixture_lidar::WriteTaskFolder(dir + "/task", o);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::path(Folder()).parent_path(), ec);
    });
    return dir + "/task";
  }();
  return folder;
}

void BM_SetCloudFolderFromCache(benchmark::State& state) {
  {
    tsp::ToiletStatusPoints warm;
    warm.Init(BenchConfig());
    warm.SetCloudFolder(Folder(), "open_lid");
  }
  tsp::ToiletStatusPoints engine;
  engine.Init(BenchConfig());
  for (auto _ : state) {
    if (!engine.SetCloudFolder(Folder(), "open_lid")) state.SkipWithError("set-up failed");
  }
}
BENCHMARK(BM_SetCloudFolderFromCache)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

void BM_SetCloudFolderCold(benchmark::State& state) {
  tsp::ToiletStatusPoints engine;
  engine.Init(BenchConfig());
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(Folder() + "/.precomp_cache");
    state.ResumeTiming();
    if (!engine.SetCloudFolder(Folder(), "open_lid")) state.SkipWithError("set-up failed");
  }
}
BENCHMARK(BM_SetCloudFolderCold)->Unit(benchmark::kMillisecond)->Iterations(3);

// Stages of the cold path, each alone.
void BM_StageVoxelFilterMappingCloud(benchmark::State& state) {
  tsp::Cloud cloud;
  pcl::io::loadPCDFile(Folder() + "/pcd/close/toilet_mapping_loc.pcd", cloud);
  tsp::Cloud out;
  for (auto _ : state) tsp::VoxelFilter(cloud, out, 0.05f);
  state.counters["points"] = cloud.size();
}
BENCHMARK(BM_StageVoxelFilterMappingCloud)->Unit(benchmark::kMillisecond);

void BM_StageReadMappingCloud(benchmark::State& state) {
  for (auto _ : state) {
    tsp::Cloud cloud;
    pcl::io::loadPCDFile(Folder() + "/pcd/close/toilet_mapping_loc.pcd", cloud);
    benchmark::DoNotOptimize(cloud.size());
  }
}
BENCHMARK(BM_StageReadMappingCloud)->Unit(benchmark::kMillisecond);

void BM_StageSaveCache(benchmark::State& state) {
  tsp::ToiletStatusPoints engine;
  engine.Init(BenchConfig());
  engine.SetCloudFolder(Folder(), "open_lid");
  for (auto _ : state) engine.SavePrecomputedCache(Folder(), "open_lid");
}
BENCHMARK(BM_StageSaveCache)->Unit(benchmark::kMillisecond);

void BM_StageDepthMapRefresh(benchmark::State& state) {
  tsp::ToiletStatusPoints engine;
  engine.Init(BenchConfig());
  engine.SetCloudFolder(Folder(), "open_lid");
  float shift = 0.0f;
  for (auto _ : state) {
    shift = shift > 0.0f ? 0.0f : 0.01f;  // beyond the tolerance: a rebuild each time
    engine.RefreshDepthMaps(Eigen::Vector3f(0.15f + shift, 0.0f, 1.25f));
  }
  state.counters["tables"] = engine.angle_lut.size();
}
BENCHMARK(BM_StageDepthMapRefresh)->Unit(benchmark::kMillisecond);

// The plane step on 20k points of the lid at 40 degrees with 5 mm noise.
void BM_PlaneStep20k(benchmark::State& state) {
  tsp::ToiletStatusPoints engine;
  engine.Init(BenchConfig());
  engine.SetCloudFolder(Folder(), "open_lid");
  const auto c = fixture_lidar::StandardCompartment(40.0, 0.0);
  const auto points = fixture_lidar::SamplePatches({fixture_lidar::LidPatch(c, 40.0)}, 20000);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 0.005);
  tsp::CloudPtr cloud(new tsp::Cloud);
  for (const auto& p : points) {
    cloud->push_back(pcl::PointXYZ(p.x() + noise(rng), p.y() + noise(rng), p.z() + noise(rng)));
  }
  const Eigen::Vector3f origin(0.15f, 0.0f, 1.25f);
  engine.RefreshDepthMaps(origin);
  tsp::PlaneStepResult result;
  for (auto _ : state) {
    if (!engine.GetMaxPlane(cloud, origin, result)) state.SkipWithError("no plane");
  }
  state.counters["points"] = cloud->size();
  state.counters["angle"] = result.signed_angle_deg;
}
BENCHMARK(BM_PlaneStep20k)->Unit(benchmark::kMillisecond);

}  // namespace
