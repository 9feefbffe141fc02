// Cost of removing the arm from a lidar cloud: RemoveArm on 30k points around
// the posed fixture arm (about 10% of them within the 0.05 m margin), beside
// the forward kinematics that poses the links and the URDF vertex filter
// (CloudFilter::removecloud, threshold 0.11 m) on the same cloud.
//
// Run on one core: taskset -c 2 ./toilet_status_arm_bench
// The figure to read is the median of BM_RemoveArm (repetitions aggregate).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>

#include "fixture_urdf_arm/urdf_arm.h"
#include "toilet_status_points/arm_model/arm_model.h"
#include "toilet_status_points/arm_model/cloud_filter.h"

namespace {

namespace tsp = nuvexia::perception::toilet_status_points;
namespace fx = fixture_urdf_arm;
using Cloud = pcl::PointCloud<pcl::PointXYZ>;

// Only warnings: the figures are for the algorithm, not for the log sinks.
const int kQuietLogs = (setenv("SPDLOG_LEVEL", "warning", 0), 0);

constexpr float kMargin = 0.05f;
constexpr int kPoints = 30000;
constexpr int kNearPoints = kPoints / 10;
const std::array<double, 3> kJoints = {0.4, 0.6, -0.8};

sensor_msgs::msg::JointState JointState() {
  sensor_msgs::msg::JointState state;
  state.name.assign(fx::kJointNames.begin(), fx::kJointNames.end());
  state.position.assign(kJoints.begin(), kJoints.end());
  return state;
}

// Parent-to-child transforms of the three revolute joints for the filter.
std::vector<tsp::cloud_filter::TFTransform> JointTransforms() {
  using Eigen::AngleAxisd;
  using Eigen::Translation3d;
  using Eigen::Vector3d;
  return {
      {fx::kArmRoot, "link1",
       Eigen::Isometry3d(Translation3d(0, 0, 0.1) * AngleAxisd(kJoints[0], Vector3d::UnitZ()))},
      {"link1", "link2",
       Eigen::Isometry3d(Translation3d(0, 0, 0.3) * AngleAxisd(kJoints[1], Vector3d::UnitY()))},
      {"link2", "link3",
       Eigen::Isometry3d(Translation3d(0.3, 0, 0) * AngleAxisd(M_PI / 2, Vector3d::UnitZ()) *
                         AngleAxisd(kJoints[2], Vector3d::UnitX()))},
  };
}

struct Bench {
  fx::PackagePrefix prefix;
  tsp::ArmModel arm;
  std::vector<tsp::ArmLink> links;
  tsp::cloud_filter::CloudFilter filter;
  Eigen::Isometry3d filter_root_in_cloud;  // base_link in the arm root frame
  Cloud::Ptr cloud{new Cloud};

  Bench() {
    (void)kQuietLogs;
    std::ostringstream quiet;
    std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
    const bool ok = arm.InitUrdf(prefix.UrdfPath().string()) &&
                    arm.GetArmLinksInRootFrame(JointState(), links) &&
                    filter.init(prefix.UrdfPath().string(), prefix.ToolPath().string(), 0.11);
    filter.updateTF(JointTransforms());
    std::cout.rdbuf(old);
    if (!ok) std::abort();
    filter_root_in_cloud = Eigen::Translation3d(-0.1, 0, -0.2) * Eigen::Isometry3d::Identity();
    MakeCloud();
  }

  // 10% of the points near the shapes (within the margin), the rest spread
  // over a 2 x 2 x 2 m box around the arm and outside the margin.
  void MakeCloud() {
    std::mt19937 random(18);
    std::uniform_real_distribution<float> wide(-1.0f, 1.0f);
    std::uniform_real_distribution<float> close(-0.12f, 0.12f);
    Cloud near, far;
    while (static_cast<int>(near.size()) < kNearPoints ||
           static_cast<int>(far.size()) < kPoints - kNearPoints) {
      Cloud candidates;
      for (const tsp::ArmLink& link : links) {
        const Eigen::Vector3f c = link.geometries[0].origin.translation().cast<float>();
        for (int i = 0; i < 200; ++i) {
          candidates.push_back(
              pcl::PointXYZ(c.x() + close(random), c.y() + close(random), c.z() + close(random)));
        }
      }
      for (int i = 0; i < 2000; ++i) {
        candidates.push_back(pcl::PointXYZ(wide(random), wide(random), wide(random) + 0.5f));
      }
      Cloud outside;
      tsp::ArmModel::RemoveArm(candidates, links, outside, kMargin);
      Sort(candidates, outside, near, far);
    }
    near.resize(kNearPoints);
    far.resize(kPoints - kNearPoints);
    // Interleave so that near points are spread through the cloud.
    for (int i = 0; i < kPoints; ++i) {
      cloud->push_back(i % 10 == 0 ? near[i / 10] : far[i - i / 10 - 1]);
    }
  }

  // Candidates missing from outside are within the margin.
  static void Sort(const Cloud& candidates, const Cloud& outside, Cloud& near, Cloud& far) {
    std::size_t o = 0;
    for (const pcl::PointXYZ& p : candidates) {
      if (o < outside.size() && outside[o].getVector3fMap() == p.getVector3fMap()) {
        far.push_back(p);
        ++o;
      } else {
        near.push_back(p);
      }
    }
  }

  static Bench& Get() {
    static Bench bench;
    return bench;
  }
};

void BM_RemoveArm(benchmark::State& state) {
  Bench& b = Bench::Get();
  Cloud out;
  for (auto _ : state) {
    tsp::ArmModel::RemoveArm(*b.cloud, b.links, out, kMargin);
    benchmark::DoNotOptimize(out.points.data());
  }
  state.counters["points"] = static_cast<double>(b.cloud->size());
  state.counters["removed"] = static_cast<double>(b.cloud->size() - out.size());
  state.counters["links"] = static_cast<double>(b.links.size());
}
BENCHMARK(BM_RemoveArm)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

void BM_GetArmLinksInRootFrame(benchmark::State& state) {
  Bench& b = Bench::Get();
  const sensor_msgs::msg::JointState joints = JointState();
  std::vector<tsp::ArmLink> links;
  for (auto _ : state) {
    b.arm.GetArmLinksInRootFrame(joints, links);
    benchmark::DoNotOptimize(links.data());
  }
}
BENCHMARK(BM_GetArmLinksInRootFrame)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

void BM_CloudFilterRemovecloud(benchmark::State& state) {
  Bench& b = Bench::Get();
  std::ostringstream quiet;
  std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
  std::size_t kept = 0;
  for (auto _ : state) {
    quiet.str("");
    Cloud::Ptr out = b.filter.removecloud(b.filter_root_in_cloud, b.cloud);
    kept = out ? out->size() : 0;
    benchmark::DoNotOptimize(kept);
  }
  std::cout.rdbuf(old);
  std::size_t vertices = 0;
  for (const auto& entry : b.filter.links) vertices += entry.second.vertices.size();
  state.counters["removed"] = static_cast<double>(b.cloud->size() - kept);
  state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_CloudFilterRemovecloud)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace
