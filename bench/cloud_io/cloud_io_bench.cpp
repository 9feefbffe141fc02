// ReadPcdXyz on a map cloud of 1 M points in each encoding, beside PCL's own
// loader on the same file (the peer: no checks, the path opened per step),
// and on a 2.4 MB file whose header declares 20 M points. Each run reports the
// growth of the process's peak resident size over the load (peak_MB).
// Run on one core: taskset -c 2 ./cloud_io_bench
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <pcl/io/pcd_io.h>

#include "cloud_io/pcd_file.h"

namespace {

namespace fs = std::filesystem;
using Cloud = pcl::PointCloud<pcl::PointXYZ>;

long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmHWM:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  }
  return 0;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Large blocks mapped and unmapped on every allocation, so that the memory
// of one load is not left resident for the next to reuse unseen (glibc
// otherwise raises its threshold after the first large free).
const bool kLargeBlocksMapped = [] { return mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1; }();

// A compartment's walls and floor sampled every 2 mm: 1 M points.
Cloud MapCloud() {
  Cloud c;
  for (int i = 0; i < 1000000; ++i) {
    const float u = 0.002f * static_cast<float>(i % 1000);
    const float v = 0.002f * static_cast<float>(i / 1000);
    c.push_back(pcl::PointXYZ(u, v, 0.01f * std::sin(7.0f * u + 3.0f * v)));
  }
  return c;
}

// The bench's files, written once and removed at exit.
struct Files {
  Files() {
    fs::create_directories(dir);
    const Cloud map = MapCloud();
    pcl::io::savePCDFileASCII(Path(0), map);
    pcl::io::savePCDFileBinary(Path(1), map);
    pcl::io::savePCDFileBinaryCompressed(Path(2), map);
    Cloud stored;
    for (int i = 0; i < 200000; ++i) stored.push_back(map[i]);
    pcl::io::savePCDFileBinary(declared, stored);
    std::ifstream in(declared, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string key : {"WIDTH ", "POINTS "}) {
      const size_t at = bytes.find("\n" + key + "200000\n") + 1 + key.size();
      bytes.replace(at, 6, "20000000");
    }
    std::ofstream(declared, std::ios::binary | std::ios::trunc) << bytes;
  }
  ~Files() { fs::remove_all(dir); }
  std::string Path(int encoding) const {
    return (dir / ("map" + std::to_string(encoding) + ".pcd")).string();
  }
  fs::path dir = fs::temp_directory_path() / ("cloud_io_bench_" + std::to_string(::getpid()));
  std::string declared = (dir / "declared.pcd").string();
};

const Files& BenchFiles() {
  static const Files files;
  return files;
}

template <typename Load>
void RunLoads(benchmark::State& state, Load load) {
  if (!kLargeBlocksMapped) state.SkipWithError("mallopt refused");
  long peak = 0;
  for (auto _ : state) {
    ResetPeak();
    const long before = PeakResidentKb();
    if (!load()) state.SkipWithError("load failed");
    peak = std::max(peak, PeakResidentKb() - before);
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
}

// 0 ascii, 1 binary, 2 binary_compressed
void BM_ReadPcdXyz(benchmark::State& state) {
  const std::string path = BenchFiles().Path(static_cast<int>(state.range(0)));
  RunLoads(state, [&] {
    Cloud cloud;
    return nuvexia::perception::cloud_io::ReadPcdXyz(path, cloud).ok && cloud.size() == 1000000;
  });
}
BENCHMARK(BM_ReadPcdXyz)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_PclLoadPcdFile(benchmark::State& state) {
  const std::string path = BenchFiles().Path(static_cast<int>(state.range(0)));
  RunLoads(state, [&] {
    Cloud cloud;
    return pcl::io::loadPCDFile(path, cloud) == 0 && cloud.size() == 1000000;
  });
}
BENCHMARK(BM_PclLoadPcdFile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Refused: the load must fail, and what it costs is the figure.
void BM_ReadDeclared20M(benchmark::State& state) {
  const std::string& path = BenchFiles().declared;
  RunLoads(state, [&] {
    Cloud cloud;
    return !nuvexia::perception::cloud_io::ReadPcdXyz(path, cloud).ok;
  });
}
BENCHMARK(BM_ReadDeclared20M)->Unit(benchmark::kMillisecond);

}  // namespace
