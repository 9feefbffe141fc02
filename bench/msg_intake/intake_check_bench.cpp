// The cloud intake check on typical lidar clouds, beside the conversion it
// guards (PCL's fromPCLPointCloud2 into pcl::PointXYZI, the peer measured in
// the same run), and the image check on a colour frame.
// Run on one core: taskset -c 2 ./msg_intake_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <pcl/conversions.h>
#include <pcl/point_types.h>
#include <pcl_conversions/pcl_conversions.h>

#include "msg_intake/cloud_check.h"
#include "msg_intake/image_check.h"

namespace {

using nuvexia::msg_intake::CloudField;
using sensor_msgs::msg::PointCloud2;
using sensor_msgs::msg::PointField;

const std::vector<CloudField> kXyzi = {{"x", PointField::FLOAT32, true},
                                       {"y", PointField::FLOAT32, true},
                                       {"z", PointField::FLOAT32, true},
                                       {"intensity", PointField::FLOAT32, false}};

PointField Field(const char* name, uint32_t offset, uint8_t datatype) {
  PointField f;
  f.name = name;
  f.offset = offset;
  f.datatype = datatype;
  f.count = 1;
  return f;
}

// A spinning lidar's organised cloud of width x height points with the ten
// fields such drivers publish (48 bytes a point).
PointCloud2 LidarCloud(uint32_t width, uint32_t height) {
  PointCloud2 c;
  c.width = width;
  c.height = height;
  c.fields = {Field("x", 0, PointField::FLOAT32),     Field("y", 4, PointField::FLOAT32),
              Field("z", 8, PointField::FLOAT32),     Field("intensity", 16, PointField::FLOAT32),
              Field("t", 20, PointField::UINT32),     Field("reflectivity", 24, PointField::UINT16),
              Field("ring", 26, PointField::UINT16),  Field("ambient", 28, PointField::UINT16),
              Field("range", 32, PointField::UINT32), Field("label", 36, PointField::UINT8)};
  c.point_step = 48;
  c.row_step = width * c.point_step;
  c.data.assign(size_t(c.row_step) * height, 0);
  return c;
}

void BM_CheckCloud(benchmark::State& state) {
  const PointCloud2 cloud = LidarCloud(uint32_t(state.range(0)), uint32_t(state.range(1)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(nuvexia::msg_intake::CheckPointCloud2(cloud, kXyzi));
  }
  state.counters["points"] = double(cloud.width) * cloud.height;
}

void BM_PclConversionPeer(benchmark::State& state) {
  const PointCloud2 cloud = LidarCloud(uint32_t(state.range(0)), uint32_t(state.range(1)));
  for (auto _ : state) {
    pcl::PCLPointCloud2 blob;
    pcl_conversions::toPCL(cloud, blob);
    pcl::PointCloud<pcl::PointXYZI> points;
    pcl::fromPCLPointCloud2(blob, points);
    benchmark::DoNotOptimize(points.data());
  }
  state.counters["points"] = double(cloud.width) * cloud.height;
}

void BM_CheckImage(benchmark::State& state) {
  sensor_msgs::msg::Image image;
  image.width = 1280;
  image.height = 720;
  image.encoding = "bgr8";
  image.step = 1280 * 3;
  image.data.assign(size_t(image.step) * image.height, 0);
  for (auto _ : state) benchmark::DoNotOptimize(nuvexia::msg_intake::CheckImage(image));
}

// 1024 x 64: a 64-beam lidar's full turn; 160 x 120: the scene player's fan.
BENCHMARK(BM_CheckCloud)->Args({1024, 64})->Args({160, 120});
BENCHMARK(BM_PclConversionPeer)->Args({1024, 64})->Args({160, 120})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckImage);

}  // namespace
