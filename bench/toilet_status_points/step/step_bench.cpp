// A compartment status step on a 30k-point cloud with the task registered
// and the depth maps built (goal: median under 15 ms), a seat-task step of
// the engine with the lid in view and measured, the first step of a
// task with its registration (goal: under 500 ms), each of its stages
// alone, the hinge angle's error on 20k-point frames against RANSAC, and
// the same at angles off the solver's grid against RANSAC on the lid's region.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <vector>

#include <pcl/common/transforms.h>
#include <pcl/sample_consensus/method_types.h>
#include <pcl/sample_consensus/model_types.h>
#include <pcl/segmentation/sac_segmentation.h>
#include <pcl_conversions/pcl_conversions.h>

#include "fixture_lidar/arm_scene.h"
#include "fixture_lidar/lidar_frame.h"
#include "fixture_lidar/scene_conditions.h"
#include "fixture_lidar/task_folder.h"
#include "perception_app.h"
#include "toilet_status_points/plane_step.h"
#include "toilet_status_points/toilet_status_points.h"

namespace {

namespace fs = std::filesystem;
namespace tsp = nuvexia::perception::toilet_status_points;
using nuvexia::perception::PerceptionApp;

class BenchApp : public PerceptionApp {
 public:
  using PerceptionApp::cloud_queue;
  using PerceptionApp::config_;
  using PerceptionApp::ResetToiletTask;
  using PerceptionApp::StepToiletSm;
  using PerceptionApp::toilet_points_engine;
  explicit BenchApp(std::shared_ptr<rclcpp::Node> node) : PerceptionApp(std::move(node)) {}
};

// Everything one run shares: a task folder, the app set up for it, a frame.
struct World {
  World() {
    std::string pattern = (fs::temp_directory_path() / "tsp_step_bench_XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    truth = fixture_lidar::WriteTaskFolder(dir + "/task", options);
    std::ofstream(dir + "/arm.urdf") << fixture_lidar::LongReachArmUrdf();
    rclcpp::init(0, nullptr);
    app = std::make_unique<BenchApp>(std::make_shared<rclcpp::Node>("step_bench"));
    auto& c = app->config_;
    c.urdf_path = dir + "/arm.urdf";
    c.tool_stl_path = "";
    c.toilet_status_points_save_debug = false;
    c.toilet_status_points_record_input = false;
    c.lidar_in_footprint_xyz = {0.15, 0.0, 1.25};
    c.lidar_in_footprint_wxyz = {0.0, 0.0, 0.0, 1.0};
    c.end_to_flange_T = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    c.toilet_status_points_cloud_service_name = "/step_bench_" + std::to_string(::getpid());
    if (!app->InitToiletStatusPoints() ||
        !app->toilet_points_engine->SetCloudFolder(dir + "/task", "open_lid")) {
      std::fprintf(stderr, "set-up failed\n");
      std::exit(1);
    }
    const auto script = fixture_lidar::ScriptLidTask(truth.compartment, 0.0, 95.0);
    frame = script[25];
    closed_frame = script[5];  // the TCP on the handle, the lid still closed
  }
  ~World() {
    app.reset();
    rclcpp::shutdown();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  fixture_lidar::FrameOptions Options(double lid_deg, int rays_az, int rays_el) const {
    fixture_lidar::FrameOptions o;
    o.world_T_base = options.map_T_footprint;
    o.map_T_footprint_mapping = options.map_T_footprint;
    o.lid_deg = lid_deg;
    o.rays_az = rays_az;
    o.rays_el = rays_el;
    return o;
  }

  std::string dir;
  fixture_lidar::TaskFolderOptions options;
  fixture_lidar::TaskFolderTruth truth;
  std::unique_ptr<BenchApp> app;
  fixture_lidar::ScriptedFrame frame;
  fixture_lidar::ScriptedFrame closed_frame;
};

World& W() {
  static World world;
  return world;
}

// The 30k-point step frame with the arm on the handle, as a message.
struct StepData {
  explicit StepData(const fixture_lidar::ScriptedFrame& f) {
    World& w = W();
    auto o = w.Options(f.lid_deg, 200, 150);
    o.extra_patches = fixture_lidar::ArmPatches(f.joints);
    const auto frame = fixture_lidar::RenderLidarFrame(w.truth.compartment, o);
    msg = std::make_shared<sensor_msgs::msg::PointCloud2>();
    pcl::toROSMsg(frame.cloud, *msg);
    msg->header.stamp.sec = 100;
    sensor_msgs::msg::JointState js;
    for (size_t i = 0; i < 3; ++i) {
      js.name.push_back(fixture_lidar::kArmJoints[i]);
      js.position.push_back(f.joints[i]);
    }
    w.app->toilet_points_engine->GetArmLinksInRootFrame(js, links);
    points = frame.cloud.size();
  }
  std::shared_ptr<sensor_msgs::msg::PointCloud2> msg;
  std::vector<tsp::ArmLink> links;
  size_t points = 0;
};

StepData& S() {
  static StepData data(W().frame);
  return data;
}

// Conversion, step inputs (robot pose given) and the state machine.
// The lid lying closed on its template: the step that matches the templates.
StepData& Closed() {
  static StepData data(W().closed_frame);
  return data;
}

bool OneStep(double stamp, StepData& s = S()) {
  World& w = W();
  w.app->cloud_queue.Push(s.msg);
  sensor_msgs::msg::PointCloud2 msg;
  pcl::PointCloud<pcl::PointXYZI> xyzi;
  std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> xyz;
  std::string error;
  if (!w.app->WaitAndConvertCloud(msg, xyzi, xyz, error)) return false;
  tsp::PlaneRect rect;
  PerceptionApp::ToiletSmInputs in;
  Eigen::Quaterniond q;
  Eigen::Vector3d t;
  if (!w.app->ComputeToiletSmInputsAtPose(w.options.map_T_footprint, stamp, xyz, s.links, rect,
                                          in.angle, in.a_h, in.hinge, in.hinge_ok, in.tcp_ok,
                                          in.tcp, q, t, error)) {
    return false;
  }
  in.stamp = stamp;
  nuvexia::perception::ToiletSmResult result;
  return w.app->StepToiletSm("open_lid", rect, in, result, error);
}

void BM_Step(benchmark::State& state) {
  double stamp = 100.0;
  OneStep(stamp);  // registers and builds the depth maps
  for (auto _ : state) {
    stamp += 0.1;
    if (!OneStep(stamp)) state.SkipWithError("step failed");
  }
  state.counters["points"] = static_cast<double>(S().points);
}
BENCHMARK(BM_Step)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A step with the lid lying on its closed template: no plane, the angle
// from the template the cloud fits.
void BM_StepAtTemplate(benchmark::State& state) {
  double stamp = 200.0;
  OneStep(stamp, Closed());
  for (auto _ : state) {
    stamp += 0.1;
    if (!OneStep(stamp, Closed())) state.SkipWithError("step failed");
  }
  state.counters["points"] = static_cast<double>(Closed().points);
}
BENCHMARK(BM_StepAtTemplate)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A seat-task step of the engine alone on a 30k-point frame, the lid in
// view and measured: the seat standing edge-on to the lidar (40 degrees,
// next to no points of its own: the judgement of the lid behind it) below
// the lid where it was mapped (110) and 4 degrees short of it (106), and
// seen (70 degrees: a plane) below the lid where it was mapped, and opened
// fully (75) below a lid standing at 80, whose points the static scene then
// leaves in the cloud.
struct SeatTask {
  SeatTask() {
    World& w = W();
    engine.Init(w.app->toilet_points_engine->config);
    if (!engine.SetCloudFolder(w.dir + "/task", "open_circle")) {
      std::fprintf(stderr, "seat set-up failed\n");
      std::exit(1);
    }
  }
  tsp::CloudPtr Frame(double seat_deg, double lid_deg) {
    World& w = W();
    auto o = w.Options(lid_deg, 200, 150);
    o.seat_deg = seat_deg;
    const auto frame = fixture_lidar::RenderLidarFrame(w.truth.compartment, o);
    engine.config.lidar_in_footprint = o.lidar_in_footprint;
    Eigen::Matrix4f pre;
    engine.ComputePreTransform(w.options.map_T_footprint, pre);
    tsp::Cloud xyz;
    for (const auto& p : frame.cloud.points) {
      if (p.intensity >= 5.0f && std::isfinite(p.x)) xyz.push_back(pcl::PointXYZ(p.x, p.y, p.z));
    }
    tsp::CloudPtr in(new tsp::Cloud);
    pcl::transformPointCloud(xyz, *in, pre);
    in->sensor_origin_.head<3>() = pre.topRightCorner<3, 1>();
    return in;
  }
  tsp::ToiletStatusPoints engine;
};

void BM_SeatStep(benchmark::State& state) {
  static SeatTask seat;
  const tsp::CloudPtr cloud =
      seat.Frame(static_cast<double>(state.range(0)), static_cast<double>(state.range(1)));
  seat.engine.MeasureStatus(cloud, {});  // registers and builds the depth maps
  tsp::StatusStepResult step;
  for (auto _ : state) step = seat.engine.MeasureStatus(cloud, {});
  state.counters["measured_deg"] = step.measured_deg;
  state.counters["lid_deg"] = step.other_deg;
  state.counters["points"] = static_cast<double>(cloud->size());
}
BENCHMARK(BM_SeatStep)
    ->ArgNames({"seat", "lid"})
    ->Args({40, 110})
    ->Args({70, 110})
    ->Args({40, 106})
    ->Args({75, 80})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The first step of a task: the registration onto the current-state
// template and the first depth maps (goal: under 500 ms). The task is set up
// again from its cache before each step, outside the timing.
void BM_FirstStep(benchmark::State& state) {
  World& w = W();
  double stamp = 300.0;
  for (auto _ : state) {
    state.PauseTiming();
    w.app->toilet_points_engine->SetCloudFolder(w.dir + "/task", "open_lid");
    w.app->ResetToiletTask();
    state.ResumeTiming();
    stamp += 0.1;
    if (!OneStep(stamp)) state.SkipWithError("step failed");
  }
}
BENCHMARK(BM_FirstStep)->Unit(benchmark::kMillisecond)->Iterations(5);

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

// Every step of whole tasks as the service takes them, from "init" until
// the task ends, in the thread's CPU time: a seat opened to 95 degrees below
// the lid at 110, a seat opened until it leans on the lid at 114, and a lid
// opened from closed, each after the hook's approach (goals: the first step
// under 500 ms, every later one under 50 ms). Counters: the first step, the
// dearest later one, the later ones' median and p95 (ms).
void BM_TaskStepsCpu(benchmark::State& state) {
  World& w = W();
  fixture_lidar::SceneConditions c;
  const int kind = static_cast<int>(state.range(0));
  c.task = kind == 2 ? "open_lid" : "open_circle";
  c.approach_m = 0.12;
  c.rays_az = 200;
  c.rays_el = 150;
  if (kind == 1) {
    c.other_deg = 114.0;
    c.lean_on_lid = true;
  }
  state.SetLabel(kind == 0 ? "seat_to_95_lid_110" : kind == 1 ? "seat_leans_on_lid_114" : "lid");
  const fixture_lidar::Scene scene = fixture_lidar::ScriptScene(w.options, w.truth, c);
  double first = 0.0;
  std::vector<double> later;
  for (auto _ : state) {
    w.app->toilet_points_engine->SetCloudFolder(w.dir + "/task", c.task);
    w.app->ResetToiletTask();
    later.clear();
    for (size_t i = 0; i < scene.frames.size(); ++i) {
      const fixture_lidar::SceneFrame& f = scene.frames[i];
      const auto frame = fixture_lidar::RenderLidarFrame(w.truth.compartment, f.render);
      auto xyz = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
      for (const auto& p : frame.cloud.points) {
        if (p.intensity >= 5.0f && std::isfinite(p.x)) xyz->push_back(pcl::PointXYZ(p.x, p.y, p.z));
      }
      sensor_msgs::msg::JointState js;
      for (size_t j = 0; j < f.truth.joints.size(); ++j) {
        js.name.push_back(fixture_lidar::kArmJoints[j]);
        js.position.push_back(f.truth.joints[j]);
      }
      std::vector<tsp::ArmLink> links;
      w.app->toilet_points_engine->GetArmLinksInRootFrame(js, links);
      const double start = ThreadCpuMs();
      tsp::PlaneRect rect;
      PerceptionApp::ToiletSmInputs in;
      Eigen::Quaterniond q;
      Eigen::Vector3d t;
      std::string error;
      nuvexia::perception::ToiletSmResult result;
      in.stamp = f.truth.stamp;
      const bool ok = w.app->ComputeToiletSmInputsAtPose(
                          scene.reported_world_T_base, in.stamp, xyz, links, rect, in.angle, in.a_h,
                          in.hinge, in.hinge_ok, in.tcp_ok, in.tcp, q, t, error) &&
                      w.app->StepToiletSm(c.task, rect, in, result, error);
      const double ms = ThreadCpuMs() - start;
      if (i == 0) {
        first = ms;
      } else {
        later.push_back(ms);
      }
      if (!ok) state.SkipWithError(("step failed: " + error).c_str());
      if (!ok || result.status != "IN_PROGRESS") break;
    }
  }
  std::sort(later.begin(), later.end());
  const auto at = [&later](double q) {
    return later.empty() ? 0.0 : later[static_cast<size_t>(q * (later.size() - 1))];
  };
  state.counters["first_ms"] = first;
  state.counters["later_max_ms"] = later.empty() ? 0.0 : later.back();
  state.counters["later_median_ms"] = at(0.5);
  state.counters["later_p95_ms"] = at(0.95);
  state.counters["steps"] = static_cast<double>(later.size() + 1);
  // The stage benchmarks below run on the lid task.
  w.app->toilet_points_engine->SetCloudFolder(w.dir + "/task", "open_lid");
  w.app->ResetToiletTask();
}
BENCHMARK(BM_TaskStepsCpu)
    ->ArgName("task")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The stages of the step, each alone on the same frame.
struct Stages {
  Stages() {
    World& w = W();
    OneStep(99.0);  // registration cached
    tsp::ToiletStatusPoints& e = *w.app->toilet_points_engine;
    sensor_msgs::msg::PointCloud2 copy = *S().msg;
    pcl::fromROSMsg(copy, xyzi);
    for (const auto& p : xyzi.points) {
      if (p.intensity >= 5.0f && std::isfinite(p.x)) xyz.push_back(pcl::PointXYZ(p.x, p.y, p.z));
    }
    Eigen::Matrix4f pre;
    e.ComputePreTransform(w.options.map_T_footprint, pre);
    origin = e.cached_transform.topRightCorner<3, 1>();
    pcl::transformPointCloud(xyz, aligned, e.cached_transform * pre);
    e.PassThroughFilter(aligned, cropped);
    tsp::VoxelFilter(cropped, cropped, e.config.voxel_leaf_size);
    e.RemoveNearPoint(cropped, near_removed);
    e.KeepPointsByAxisAngle(near_removed, axis_kept, nullptr);
    tsp::ArmModel::RemoveArm(axis_kept, S().links, arm_removed, 0.05f);
  }
  pcl::PointCloud<pcl::PointXYZI> xyzi;
  tsp::Cloud xyz, aligned, cropped, near_removed, axis_kept, arm_removed;
  Eigen::Vector3f origin;
};

Stages& St() {
  static Stages stages;
  return stages;
}

void BM_Stage(benchmark::State& state) {
  tsp::ToiletStatusPoints& e = *W().app->toilet_points_engine;
  Stages& s = St();
  const int stage = static_cast<int>(state.range(0));
  static const char* kNames[] = {"convert_cloud",     "transform+crop+voxel", "remove_near_point",
                                 "axis_angle_filter", "remove_arm",           "get_max_plane"};
  state.SetLabel(kNames[stage]);
  for (auto _ : state) {
    tsp::Cloud out;
    switch (stage) {
      case 0: {
        pcl::PointCloud<pcl::PointXYZI> c;
        pcl::fromROSMsg(*S().msg, c);
        benchmark::DoNotOptimize(c.size());
        break;
      }
      case 1: {
        tsp::Cloud t;
        pcl::transformPointCloud(s.xyz, t, e.cached_transform);
        e.PassThroughFilter(t, out);
        tsp::VoxelFilter(out, out, e.config.voxel_leaf_size);
        break;
      }
      case 2:
        e.RemoveNearPoint(s.cropped, out);
        break;
      case 3:
        e.KeepPointsByAxisAngle(s.near_removed, out, nullptr);
        break;
      case 4:
        tsp::ArmModel::RemoveArm(s.axis_kept, S().links, out, 0.05f);
        break;
      default: {
        tsp::PlaneStepResult r;
        e.GetMaxPlane(tsp::CloudConstPtr(new tsp::Cloud(s.arm_removed)), s.origin, r);
        break;
      }
    }
  }
}
BENCHMARK(BM_Stage)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// A noisy lidar frame of the part at `theta` degrees, its valid returns
// moved into the status engine's input frame.
tsp::CloudPtr PreTransformedFrame(World& w, const tsp::ToiletStatusPoints& e, double theta,
                                  uint32_t seed, Eigen::Matrix4f& pre) {
  auto o = w.Options(theta, 160, 125);
  o.noise_sigma = 0.005;
  o.seed = seed;
  const auto frame = fixture_lidar::RenderLidarFrame(w.truth.compartment, o);
  tsp::Cloud xyz;
  for (const auto& p : frame.cloud.points) {
    if (p.intensity >= 5.0f && std::isfinite(p.x)) xyz.push_back(pcl::PointXYZ(p.x, p.y, p.z));
  }
  e.ComputePreTransform(w.options.map_T_footprint, pre);
  tsp::CloudPtr in(new tsp::Cloud);
  pcl::transformPointCloud(xyz, *in, pre);
  return in;
}

// Signed angle of RANSAC's plane about the hinge, the normal's sign taken in
// RANSAC's favour.
float RansacAngle(const tsp::Cloud& cloud, const tsp::ToiletStatusPoints& e, float truth) {
  pcl::SACSegmentation<pcl::PointXYZ> seg;
  seg.setModelType(pcl::SACMODEL_PLANE);
  seg.setMethodType(pcl::SAC_RANSAC);
  seg.setDistanceThreshold(0.02);
  seg.setInputCloud(tsp::CloudConstPtr(new tsp::Cloud(cloud)));
  pcl::ModelCoefficients coeffs;
  pcl::PointIndices inliers;
  seg.segment(inliers, coeffs);
  if (coeffs.values.size() < 4) return NAN;
  const Eigen::Vector3f n(coeffs.values[0], coeffs.values[1], coeffs.values[2]);
  const auto& pc = e.plane_constraint;
  const Eigen::Vector3f axis = (pc.axis_left - pc.axis_right).normalized();
  float a = NAN, b = NAN;
  tsp::SignedAngleAroundAxis(pc.up_axis, n, axis, a);
  tsp::SignedAngleAroundAxis(pc.up_axis, -n, axis, b);
  return std::abs(a - truth) < std::abs(b - truth) ? a : b;
}

void BM_HingeAngleAccuracy(benchmark::State& state) {
  World& w = W();
  tsp::ToiletStatusPoints& e = *w.app->toilet_points_engine;
  double sq_engine = 0.0, sq_ransac = 0.0;
  int n_engine = 0, n_ransac = 0;
  std::map<int, int> missed;
  for (auto _ : state) {
    for (int theta = 0; theta <= 95; theta += 5) {
      for (uint32_t seed = 1; seed <= 5; ++seed) {
        Eigen::Matrix4f pre;
        const tsp::CloudPtr in = PreTransformedFrame(w, e, theta, seed, pre);
        const tsp::StatusStepResult step = e.MeasureStatus(in, {});
        const float angle = step.measured_deg;
        if (std::isnan(angle)) {
          ++missed[theta];
        } else {
          sq_engine += (angle - theta) * (angle - theta);
          ++n_engine;
        }
        tsp::Cloud aligned, cropped;
        pcl::transformPointCloud(*in, aligned, step.correction);
        if (!e.PassThroughFilter(aligned, cropped)) continue;
        const float r = RansacAngle(cropped, e, static_cast<float>(theta));
        if (std::isnan(r)) continue;
        sq_ransac += (r - theta) * (r - theta);
        ++n_ransac;
      }
    }
  }
  state.counters["engine_rms_deg"] = n_engine ? std::sqrt(sq_engine / n_engine) : NAN;
  state.counters["engine_frames"] = n_engine;
  state.counters["ransac_rms_deg"] = n_ransac ? std::sqrt(sq_ransac / n_ransac) : NAN;
  state.counters["ransac_frames"] = n_ransac;
  for (const auto& [theta, count] : missed) {
    std::fprintf(stderr, "theta %d: %d of 5 frames without an angle\n", theta, count);
  }
}
BENCHMARK(BM_HingeAngleAccuracy)->Iterations(1)->Unit(benchmark::kSecond);

// Hinge angles off the solver's 0.25 degree grid, five frames each (5 mm
// range noise): per angle the engine's RMS error and frames without an
// angle, beside RANSAC (SACSegmentation) on the lid's region only: the
// cropped points that the hinge filter keeps before the static scene is
// taken away. Printed as one line per angle.
void BM_OffGridHingeAngle(benchmark::State& state) {
  World& w = W();
  tsp::ToiletStatusPoints& e = *w.app->toilet_points_engine;
  const double kAngles[] = {2.6, 8.7, 17.3, 33.1, 47.3, 61.8, 76.4, 83.9, 94.6};
  constexpr int kFrames = 5;
  double sq_engine_all = 0.0, sq_ransac_all = 0.0;
  int n_engine_all = 0, n_ransac_all = 0;
  for (auto _ : state) {
    for (const double theta : kAngles) {
      double sq_engine = 0.0, sq_ransac = 0.0;
      int n_engine = 0, n_ransac = 0;
      for (uint32_t seed = 1; seed <= kFrames; ++seed) {
        Eigen::Matrix4f pre;
        const tsp::CloudPtr in = PreTransformedFrame(w, e, theta, 100 + seed, pre);
        in->sensor_origin_.head<3>() = pre.topRightCorner<3, 1>();
        const tsp::StatusStepResult step = e.MeasureStatus(in, {});
        const float angle = step.measured_deg;
        if (!std::isnan(angle)) {
          sq_engine += (angle - theta) * (angle - theta);
          ++n_engine;
        }
        tsp::Cloud aligned, cropped, region;
        pcl::transformPointCloud(*in, aligned, step.correction);
        if (!e.PassThroughFilter(aligned, cropped)) continue;
        if (!e.KeepPointsByAxisAngle(cropped, region, nullptr) || region.size() < 3) continue;
        const float r = RansacAngle(region, e, static_cast<float>(theta));
        if (std::isnan(r)) continue;
        sq_ransac += (r - theta) * (r - theta);
        ++n_ransac;
      }
      std::fprintf(stderr,
                   "theta %5.1f: engine rms %6.2f deg, %d of %d without angle | ransac on the lid "
                   "region rms %6.2f deg, %d of %d without angle\n",
                   theta, n_engine ? std::sqrt(sq_engine / n_engine) : NAN, kFrames - n_engine,
                   kFrames, n_ransac ? std::sqrt(sq_ransac / n_ransac) : NAN, kFrames - n_ransac,
                   kFrames);
      sq_engine_all += sq_engine;
      sq_ransac_all += sq_ransac;
      n_engine_all += n_engine;
      n_ransac_all += n_ransac;
    }
  }
  state.counters["engine_rms_deg"] = n_engine_all ? std::sqrt(sq_engine_all / n_engine_all) : NAN;
  state.counters["engine_frames"] = n_engine_all;
  state.counters["ransac_rms_deg"] = n_ransac_all ? std::sqrt(sq_ransac_all / n_ransac_all) : NAN;
  state.counters["ransac_frames"] = n_ransac_all;
}
BENCHMARK(BM_OffGridHingeAngle)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
