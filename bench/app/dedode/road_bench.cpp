// The road of one localisation after inference, on the synthetic compartment
// (640 x 480 view, about 900 live keypoints of which 10 % carry a wrong
// descriptor, 0.5 px noise, initial pose 5 cm / 3 degrees off), with the
// shipped localiser configuration (config/dedode_inference_config.yaml; only
// the data root and the camera replaced, and the similarity scale held at 20
// so that a configuration from before that value shipped matches too):
// depth cloud, data-set side of the matcher, processor matcher, 3-D pairs and
// the pose optimiser, each stage alone and all together; the processor
// matcher alone at 900 x 900 and at the shipped matcher capacity; beside it
// OpenCV's solvePnPRansac + solvePnPRefineLM on the same matches. Run pinned
// with the logger quiet, one core for the road, two for two optimiser threads:
//   SPDLOG_LEVEL=error taskset -c 2 ./dedode_road_bench --benchmark_repetitions=5
//   SPDLOG_LEVEL=error taskset -c 2,3 ./dedode_road_bench --benchmark_filter=Inference/2
// The same source builds against an earlier localiser, so an earlier and the
// present build can run one after the other on the same core. Counters:
// pairs, each method's pose error against the truth (mm, deg); the road also
// prints its final pose with 9 digits to standard error.
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>

#include "dedode/dedode_inference.h"
#include "dedode/engine_buffers.h"
#include "dedode/tensor_names.h"
#include "fixture_compartment/compartment.h"
#include "fixture_keypoint_dataset/keypoint_dataset.h"
#include "fixture_keypoint_dataset/plane_world.h"

namespace {

namespace fc = fixture_compartment;
namespace dd = nuvexia::perception::dedode;
using nuvexia::alg::common::AIBuff;
using BuffMap = std::map<std::string, AIBuff>;

class QuietStdout {
 public:
  QuietStdout() : old_(std::cout.rdbuf(sink_.rdbuf())) {}
  ~QuietStdout() { std::cout.rdbuf(old_); }

 private:
  std::ostringstream sink_;
  std::streambuf* old_;
};

struct PoseError {
  double mm;
  double deg;
};

PoseError ErrorOf(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b) {
  return {(a.translation() - b.translation()).norm() * 1000.0,
          Eigen::AngleAxisd(a.linear().transpose() * b.linear()).angle() * 180.0 / M_PI};
}

dd::DedodeInferenceConfig ShippedConfig() {
  dd::DedodeInferenceConfig c;
  if (!dd::DedodeLoc::ReadConfig(PERCEPTION_CONFIG_DIR "/dedode_inference_config.yaml",
                                 PERCEPTION_CONFIG_DIR, c)) {
    std::fprintf(stderr, "shipped localiser configuration not readable\n");
    std::exit(1);
  }
  c.dual_softmax_inv_temp = 20.0f;
  return c;
}

// Everything the road needs, made once.
struct Road {
  fc::Compartment compartment = fc::StandardCompartment();
  fc::MapPoints map = fc::SampleMapPoints(compartment, 1500);
  fixture_scene::Camera camera = fc::CompartmentCamera({0.0, 0.1, 0.9}, {1.2, -0.05, 0.2});
  fc::View view = fc::Render(compartment, camera, {});
  fc::Observation seen;
  Eigen::Isometry3d truth, initial;
  dd::DedodeLoc loc;
  dd::DedodeInferenceConfig shipped = ShippedConfig();
  dd::CameraInfoData cam;
  BuffMap match_in, match_out;
  AIBuff keypoints;
  std::string root;

  Road() {
    root = (std::filesystem::temp_directory_path() / "dedode_road_bench").string();
    std::filesystem::remove_all(root);
    fixture::WriteKeypointDataSet(fixture::MappingDataFolder(root, "a1", "close"),
                                  fc::DataSetOf(compartment, map));
    seen = fc::Observe(map, camera, {}, view, {0.5, 0.1, 1000, 5});
    truth = Eigen::Translation3d(camera.t) * camera.q.normalized();
    initial = fixture::Perturb(truth, 0.05, 3.0);
    cv::Mat(camera.K()).convertTo(cam.K, CV_32F);

    dd::DedodeInferenceConfig c = shipped;
    c.toilet_data_path = root;
    c.camera_infos["cam"] = cam;
    loc.config() = c;
    loc.ReadDataSet("a1", "close");
    dd::MakeBuffMap({dd::kDescriptionA, dd::kDescriptionB, dd::kThreshold, dd::kInvTemp, dd::kMaskA,
                     dd::kMaskB},
                    c.match_config, match_in);
    dd::MakeBuffMap({dd::kIndsA, dd::kIndsB, dd::kValidLen}, c.match_config, match_out);
    // The live side as the detector and descriptor models give it.
    keypoints.data->resize(seen.pixels.size() * 2 * sizeof(float));
    auto* kp = reinterpret_cast<float*>(keypoints.data->data());
    for (size_t k = 0; k < seen.pixels.size(); ++k) {
      kp[2 * k] = 2.0f * seen.pixels[k].x / camera.width - 1.0f;
      kp[2 * k + 1] = 2.0f * seen.pixels[k].y / camera.height - 1.0f;
    }
  }

  void FillLiveSide() {
    AIBuff& a = match_in[dd::kDescriptionA];
    std::fill(a.data->begin(), a.data->end(), 0);
    auto* d = reinterpret_cast<float*>(a.data->data());
    for (size_t k = 0; k < seen.descriptor_of.size(); ++k) {
      const Eigen::VectorXf& v = map.descriptors[static_cast<size_t>(seen.descriptor_of[k])];
      std::copy(v.data(), v.data() + 256, d + 256 * k);
    }
    AIBuff& mask = match_in[dd::kMaskA];
    std::fill(mask.data->begin(), mask.data->end(), 0);
    std::fill_n(mask.data->begin(), seen.pixels.size() * 4, 1);
  }

  Eigen::Matrix4f InitialMatrix() const { return initial.matrix().cast<float>(); }
  dd::CameraPose InitialPose() const {
    dd::CameraPose p;
    p.rotation = Eigen::Quaternionf(initial.linear().cast<float>());
    p.translation = initial.translation().cast<float>();
    return p;
  }
};

Road& TheRoad() {
  static Road road;
  return road;
}

// One pass; fills the pairs and the refined pose.
struct Pass {
  std::vector<Eigen::Vector3f> camera_points, map_points, selected;
  dd::CameraPoseLoc pose;
  std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> cloud;
};

void Cloud(Road& r, Pass& p) { p.cloud = r.loc.DepthToCloud(r.view.depth, "cam", true); }
void Desc(Road& r, Pass& p) {
  AIBuff mask_b;
  r.loc.DescToTensor(r.loc.data_set_reader()->keypoints_description,
                     r.loc.data_set_reader()->keypoints_cloud, r.InitialMatrix(), r.cam,
                     r.view.color.rows, r.view.color.cols, r.match_in[dd::kDescriptionB], mask_b,
                     p.selected);
  r.match_in[dd::kMaskB] = mask_b;
  r.FillLiveSide();
}
void Match(Road& r, Pass&) {
  const dd::DedodeInferenceConfig& c = r.loc.config();
  r.loc.DoImageMatch(r.match_in[dd::kDescriptionA], r.match_in[dd::kMaskA],
                     r.match_in[dd::kDescriptionB], r.match_in[dd::kMaskB], c.dual_softmax_inv_temp,
                     c.dual_softmax_threshold, r.match_out[dd::kIndsA], r.match_out[dd::kIndsB],
                     r.match_out[dd::kValidLen]);
}
void Pairs(Road& r, Pass& p) {
  const int n = reinterpret_cast<const int32_t*>(r.match_out[dd::kValidLen].data->data())[0];
  r.loc.GetPointsPair(r.match_out[dd::kIndsA], r.keypoints, r.match_out[dd::kIndsB], p.selected, n,
                      r.loc.config().max_kp_num, r.view.color.rows, r.view.color.cols, r.view.depth,
                      r.cam, true, r.InitialPose(), p.camera_points, p.map_points);
}
void Optimise(Road& r, Pass& p) {
  const dd::CameraPose init = r.InitialPose();
  p.pose.rotation = init.rotation;
  p.pose.translation = init.translation;
  r.loc.DoMatchOpt(p.camera_points, p.map_points, p.pose, p.cloud);
}

Pass FullPass() {
  Road& r = TheRoad();
  Pass p;
  Cloud(r, p);
  Desc(r, p);
  Match(r, p);
  Pairs(r, p);
  Optimise(r, p);
  return p;
}

void ReportPose(benchmark::State& state, const std::string& name, const Pass& p) {
  Road& r = TheRoad();
  const Eigen::Isometry3d found = Eigen::Translation3d(p.pose.translation.cast<double>()) *
                                  p.pose.rotation.cast<double>().normalized();
  const PoseError e = ErrorOf(found, r.truth);
  state.counters["pairs"] = static_cast<double>(p.camera_points.size());
  state.counters["err_mm"] = e.mm;
  state.counters["err_deg"] = e.deg;
  const auto& t = p.pose.translation;
  const auto& q = p.pose.rotation;
  std::fprintf(stderr, "%s final pose t = (%.9g, %.9g, %.9g) q = (%.9g, %.9g, %.9g, %.9g)\n",
               name.c_str(), t.x(), t.y(), t.z(), q.w(), q.x(), q.y(), q.z());
}

// The whole road at the shipped limits. Argument: optimiser threads.
void BM_RoadAfterInference(benchmark::State& state) {
  QuietStdout quiet;
  Road& r = TheRoad();
  r.loc.config().max_pose_opt_it = r.shipped.max_pose_opt_it;
  r.loc.config().max_opt_time_second = r.shipped.max_opt_time_second;
  r.loc.config().opt_thread_num = static_cast<int>(state.range(0));
  Pass p;
  for (auto _ : state) {
    p = FullPass();
    benchmark::DoNotOptimize(p.pose);
  }
  ReportPose(state, "road, " + std::to_string(state.range(0)) + " optimiser threads,", p);
  state.SetLabel("max_pose_opt_it " + std::to_string(r.shipped.max_pose_opt_it));
}
BENCHMARK(BM_RoadAfterInference)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Each stage alone (one optimiser thread, shipped limits), on the inputs the
// stages before it made.
void BM_Stage(benchmark::State& state) {
  QuietStdout quiet;
  Road& r = TheRoad();
  using StageFn = void (*)(Road&, Pass&);
  const StageFn stages[] = {Cloud, Desc, Match, Pairs, Optimise};
  const char* names[] = {"depth_to_cloud", "des_to_tensor", "image_match", "points_pair",
                         "match_opt"};
  const auto k = static_cast<size_t>(state.range(0));
  r.loc.config().max_pose_opt_it = r.shipped.max_pose_opt_it;
  r.loc.config().max_opt_time_second = r.shipped.max_opt_time_second;
  r.loc.config().opt_thread_num = 1;
  Pass p;
  for (size_t i = 0; i < k; ++i) stages[i](r, p);
  state.SetLabel(names[k]);
  for (auto _ : state) {
    stages[k](r, p);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Stage)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The optimiser alone with an iteration limit and no time limit, one thread:
// the pose error against the truth and the distance (um, micro-degrees) to
// the pose after 100 iterations show where the solve has converged.
void BM_OptimiserIterations(benchmark::State& state) {
  QuietStdout quiet;
  Road& r = TheRoad();
  r.loc.config().max_opt_time_second = 600.0f;
  r.loc.config().opt_thread_num = 1;
  Pass p;
  for (auto stage : {Cloud, Desc, Match, Pairs}) stage(r, p);
  static const Eigen::Isometry3d reference = [&] {
    r.loc.config().max_pose_opt_it = 100;
    Optimise(r, p);
    return Eigen::Isometry3d(Eigen::Translation3d(p.pose.translation.cast<double>()) *
                             p.pose.rotation.cast<double>().normalized());
  }();
  r.loc.config().max_pose_opt_it = static_cast<int>(state.range(0));
  for (auto _ : state) Optimise(r, p);
  const Eigen::Isometry3d found = Eigen::Translation3d(p.pose.translation.cast<double>()) *
                                  p.pose.rotation.cast<double>().normalized();
  const PoseError to_truth = ErrorOf(found, r.truth);
  const PoseError to_reference = ErrorOf(found, reference);
  state.counters["err_mm"] = to_truth.mm;
  state.counters["err_deg"] = to_truth.deg;
  state.counters["from_100_um"] = to_reference.mm * 1000.0;
  state.counters["from_100_udeg"] = to_reference.deg * 1e6;
}
BENCHMARK(BM_OptimiserIterations)
    ->DenseRange(4, 40, 2)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Unit-length random descriptors, the first tenth of B copies of A's.
AIBuff Descriptors(size_t n, unsigned seed) {
  AIBuff b;
  b.data->resize(n * 256 * sizeof(float));
  auto* v = reinterpret_cast<float*>(b.data->data());
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 1.0f);
  for (size_t i = 0; i < n * 256; ++i) v[i] = g(rng);
  return b;
}

AIBuff Ints(size_t n, int32_t value) {
  AIBuff b;
  b.data->resize(n * sizeof(int32_t));
  std::fill_n(reinterpret_cast<int32_t*>(b.data->data()), n, value);
  return b;
}

// The processor matcher alone: arguments live and data-set descriptors.
void BM_ImageMatch(benchmark::State& state) {
  QuietStdout quiet;
  Road& r = TheRoad();
  const auto na = static_cast<size_t>(state.range(0));
  const auto nb = static_cast<size_t>(state.range(1));
  const AIBuff a0 = Descriptors(na, 1);
  AIBuff b0 = Descriptors(nb, 2);
  std::copy_n(a0.data->begin(), std::min(na, nb) / 10 * 1024, b0.data->begin());
  AIBuff mask_a = Ints(na, 1), mask_b = Ints(nb, 1);
  AIBuff inds_a = Ints(na, 0), inds_b = Ints(na, 0), valid_len = Ints(1, 0);
  for (auto _ : state) {
    state.PauseTiming();  // the matcher normalises its inputs in place
    AIBuff a, b;
    *a.data = *a0.data;
    *b.data = *b0.data;
    state.ResumeTiming();
    r.loc.DoImageMatch(a, mask_a, b, mask_b, 20.0f, r.shipped.dual_softmax_threshold, inds_a,
                       inds_b, valid_len);
    benchmark::DoNotOptimize(valid_len.data->data());
  }
  state.counters["pairs"] = reinterpret_cast<const int32_t*>(valid_len.data->data())[0];
}
BENCHMARK(BM_ImageMatch)->Args({900, 900})->Args({1000, 4000})->Unit(benchmark::kMillisecond);

// OpenCV on the same matches: keypoint pixels against their map points.
void BM_SolvePnPRansacRefineLM(benchmark::State& state) {
  QuietStdout quiet;
  Road& r = TheRoad();
  Pass p;
  Desc(r, p);
  Match(r, p);
  const int n = reinterpret_cast<const int32_t*>(r.match_out[dd::kValidLen].data->data())[0];
  const auto* ia = reinterpret_cast<const int32_t*>(r.match_out[dd::kIndsA].data->data());
  const auto* ib = reinterpret_cast<const int32_t*>(r.match_out[dd::kIndsB].data->data());
  std::vector<cv::Point2f> image;
  std::vector<cv::Point3f> world;
  for (int k = 0; k < n; ++k) {
    image.push_back(r.seen.pixels[static_cast<size_t>(ia[k])]);
    const Eigen::Vector3f& w = p.selected[static_cast<size_t>(ib[k])];
    world.emplace_back(w.x(), w.y(), w.z());
  }
  // Initial guess: the world-to-camera transform of the initial pose.
  const Eigen::Isometry3d to_camera = r.initial.inverse();
  cv::Mat rmat, rvec, tvec;
  cv::eigen2cv(Eigen::Matrix3d(to_camera.linear()), rmat);
  Eigen::Vector3d t = to_camera.translation();
  Eigen::Isometry3d found = r.initial;
  for (auto _ : state) {
    cv::Rodrigues(rmat, rvec);
    tvec = (cv::Mat_<double>(3, 1) << t.x(), t.y(), t.z());
    std::vector<int> inliers;
    cv::solvePnPRansac(world, image, cv::Mat(r.camera.K()), cv::noArray(), rvec, tvec, true, 100,
                       2.0f, 0.99, inliers);
    std::vector<cv::Point3f> w_in;
    std::vector<cv::Point2f> i_in;
    for (int i : inliers) {
      w_in.push_back(world[static_cast<size_t>(i)]);
      i_in.push_back(image[static_cast<size_t>(i)]);
    }
    if (w_in.size() >= 4)
      cv::solvePnPRefineLM(w_in, i_in, cv::Mat(r.camera.K()), cv::noArray(), rvec, tvec);
    cv::Mat rm;
    cv::Rodrigues(rvec, rm);
    Eigen::Matrix3d re;
    cv::cv2eigen(rm, re);
    Eigen::Isometry3d w2c = Eigen::Isometry3d::Identity();
    w2c.linear() = re;
    w2c.translation() = Eigen::Vector3d(tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2));
    found = w2c.inverse();
  }
  const PoseError e = ErrorOf(found, r.truth);
  state.counters["pairs"] = static_cast<double>(image.size());
  state.counters["err_mm"] = e.mm;
  state.counters["err_deg"] = e.deg;
}
BENCHMARK(BM_SolvePnPRansacRefineLM)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
