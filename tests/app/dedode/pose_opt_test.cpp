#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "dedode/dedode_inference.h"
#include "dedode/pose_opt.h"
#include "fixture_keypoint_dataset/keypoint_dataset.h"
#include "fixture_keypoint_dataset/plane_world.h"
#include "pose_residuals.h"
#include "test_support.h"

namespace nuvexia::perception::dedode {
namespace {

using Points = std::vector<Eigen::Vector3f>;
using Pose = PointCloudOptimizer::Pose;
constexpr double kPi = 3.14159265358979323846;

std::shared_ptr<PointCloudXYZ> Cloud(const Points& points) {
  auto cloud = std::make_shared<PointCloudXYZ>();
  for (const auto& p : points) cloud->push_back({p.x(), p.y(), p.z()});
  return cloud;
}

TEST(DoMatchOpt, RefinesAnOffsetPoseInAPlaneRichCompartment) {
  const fixture::PlaneWorld world = fixture::MakePlaneWorld();
  dedode_test::ScratchDir root("dedode_opt");
  fixture::KeypointDataSet set;
  set.plan_means = world.plane_means;
  set.plan_norms = world.plane_norms;
  for (const auto& p : world.world_cloud->points) set.world_cloud.push_back(p.getVector3fMap());
  fixture::WriteKeypointDataSet(fixture::MappingDataFolder(root.str(), "c1", "open"), set);

  DedodeLoc loc;
  loc.config().toilet_data_path = root.str();
  loc.config().opt_thread_num = 2;
  // Bounded by iterations, not wall time, so a slow or busy machine gets the
  // same result: 15 iterations reach the optimum on this scene (10 are within 1 mm).
  loc.config().max_opt_time_second = 60.0f;
  loc.config().max_pose_opt_it = 15;
  ASSERT_TRUE(loc.ReadDataSet("c1", "open"));
  const Eigen::Isometry3d start = fixture::Perturb(world.camera_pose, 0.05, 3.0);
  DedodeLoc::CameraPoseLoc pose;
  pose.rotation = Eigen::Quaterniond(start.linear()).cast<float>();
  pose.translation = start.translation().cast<float>();

  ASSERT_TRUE(loc.DoMatchOpt(world.camera_points, world.map_points, pose, world.camera_cloud));
  const double offset_m =
      (pose.translation.cast<double>() - world.camera_pose.translation()).norm();
  const double angle_deg =
      Eigen::AngleAxisd(pose.rotation.cast<double>().toRotationMatrix().transpose() *
                        world.camera_pose.linear())
          .angle() *
      180.0 / kPi;
  EXPECT_LT(offset_m, 0.002);
  EXPECT_LT(angle_deg, 0.2);
  EXPECT_LT(pose.image_error, 0.003f);  // inliers only: 1 mm noise per axis
  EXPECT_LT(pose.plane_error, 0.003f);
  EXPECT_LT(pose.cloud_error, 0.01f);
}

TEST(DoMatchOpt, IdentityRotationRoundTrips) {
  DedodeLoc loc;  // no data set: pairs only
  Points cam, map;
  for (int i = 0; i < 30; ++i) {
    cam.emplace_back(0.1f * i, 0.05f * (i % 7), 1.0f + 0.02f * (i % 5));
    map.push_back(cam.back() + Eigen::Vector3f(0.5f, 0, 0));
  }
  DedodeLoc::CameraPoseLoc pose;
  pose.translation = Eigen::Vector3f(0.5f, 0, 0);
  ASSERT_TRUE(loc.DoMatchOpt(cam, map, pose, Cloud({})));
  EXPECT_TRUE(pose.rotation.coeffs().isApprox(Eigen::Vector4f(0, 0, 0, 1), 1e-6f));
  EXPECT_TRUE(pose.translation.isApprox(Eigen::Vector3f(0.5f, 0, 0), 1e-6f));
  EXPECT_NEAR(pose.image_error, 0.0f, 1e-6f);
  EXPECT_TRUE(std::isnan(pose.cloud_error));  // no world cloud: no cloud term
  EXPECT_TRUE(std::isnan(pose.plane_error));  // no planes
}

TEST(DoPreMatch, AlignsTheCameraCloudToTheWorldFromANearbyGuess) {
  fixture::PlaneWorldOptions options;
  options.world_spacing_m = 0.02;
  const fixture::PlaneWorld world = fixture::MakePlaneWorld(options);
  const Eigen::Isometry3d start = fixture::Perturb(world.camera_pose, 0.02, 1.0);
  DedodeLoc loc;
  loc.config().pre_match_voxel_size = 0.03f;
  DedodeLoc::CameraPose pose;
  pose.rotation = Eigen::Quaterniond(start.linear()).cast<float>();
  pose.translation = start.translation().cast<float>();
  float score = -1.0f;

  ASSERT_TRUE(loc.DoPreMatch(world.camera_cloud, world.world_cloud, pose, score));
  EXPECT_GE(score, 0.0f);
  EXPECT_LE(score, loc.config().pre_match_score_threshold);
  EXPECT_LT((pose.translation.cast<double>() - world.camera_pose.translation()).norm(), 0.01);

  loc.config().pre_match_score_threshold = 1e-12f;  // nothing fits this well
  const DedodeLoc::CameraPose before = pose;
  EXPECT_FALSE(loc.DoPreMatch(world.camera_cloud, world.world_cloud, pose, score));
  EXPECT_EQ(pose.translation, before.translation);
}

// Pairs at the identity pose whose distances are 1, 2, ..., n times `unit`.
PointCloudOptimizer PairsAtDistances(size_t n, float unit) {
  PointCloudOptimizer opt(Pose::Zero(), 0.7f, 0.1f);
  Points cam, map;
  for (size_t i = 0; i < n; ++i) {
    cam.emplace_back(0, 0, float(i));
    map.emplace_back(unit * float(n - i), 0, float(i));  // largest first
  }
  opt.addPointsPair(cam, map);
  return opt;
}

TEST(PointCloudOptimizer, PairTermKeepsTheTrimmedShare) {
  const struct {
    size_t n;
    float unit;
    float expected;  // NaN: the term cannot be evaluated
  } cases[] = {
      {9, 0.01f, NAN},       // fewer than 10 pairs
      {15, 0.01f, 0.08f},    // all 15: mean of 1..15
      {25, 0.01f, 0.105f},   // 17 raised to 20: mean of 1..20
      {100, 0.01f, 0.355f},  // 70 smallest: mean of 1..70
      {100, 1.0f, NAN},      // kept mean 35.5 above 10
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const float e = PairsAtDistances(c.n, c.unit).getImageError();
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(e)) << e;
    } else {
      EXPECT_NEAR(e, c.expected, 1e-5f);
    }
  }
}

TEST(PointCloudOptimizer, CloudTermGathersNeighboursStrictlyInsideTheMinimumDistance) {
  // One world point at the origin, minimum distance 0.5 (squared 0.25, exact in float).
  Points ten_near(10, Eigen::Vector3f(0.25f, 0, 0));
  Points with_edge = ten_near;
  with_edge.emplace_back(0.5f, 0, 0);  // exactly at the minimum distance: left out
  Points nine_near(9, Eigen::Vector3f(0, 0.25f, 0));
  nine_near.emplace_back(0.5f, 0, 0);
  const struct {
    const char* name;
    Points camera;
    float expected;
  } cases[] = {{"ten in range", ten_near, 0.25f},
               {"edge point left out", with_edge, 0.25f},
               {"nine in range", nine_near, NAN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PointCloudOptimizer opt(Pose::Zero(), 0.7f, 0.5f);
    opt.setWorldCloud(Cloud({{0, 0, 0}}));
    opt.setCameraPoints(Cloud(c.camera));
    const float e = opt.getCloudError();
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(e)) << e;
    } else {
      EXPECT_FLOAT_EQ(e, c.expected);
    }
  }
}

// The cloud and plane terms keep each camera point's last search between
// evaluations; what they yield (value and derivatives) must be what a fresh
// term yields at the same pose, along a solve-like walk with a jump.
TEST(PointCloudOptimizer, KeptSearchesChangeNoEvaluation) {
  using Jet = ceres::Jet<double, 6>;
  const fixture::PlaneWorld world = fixture::MakePlaneWorld();
  auto means = std::make_shared<PointCloudXYZ>();
  for (const auto& m : world.plane_means) means->push_back({m.x(), m.y(), m.z()});
  auto world_tree = std::make_shared<KdTree>(true);
  world_tree->setInputCloud(world.world_cloud);
  auto plane_tree = std::make_shared<KdTree>(true);
  plane_tree->setInputCloud(means);
  const auto world_index = std::make_shared<const NearestIndex>(*world.world_cloud);
  const auto plane_index = std::make_shared<const NearestIndex>(*means);
  auto cloud_term = [&] {
    return residual::PointToCloudResidual{world.camera_cloud, world_tree, 0.7f, 0.1f, world_index};
  };
  auto plane_term = [&] {
    return residual::PointToPlaneResidual{
        world.camera_cloud, plane_tree, world.plane_norms, 0.1f, 0.7f,
        world.plane_means,  plane_index};
  };
  const auto kept_cloud = cloud_term();
  const auto kept_plane = plane_term();
  const Eigen::Isometry3d start = fixture::Perturb(world.camera_pose, 0.05, 3.0);
  const Eigen::AngleAxisd turn(start.linear());
  Pose pose;
  pose << turn.angle() * turn.axis(), start.translation();
  for (int step = 0; step < 12; ++step) {
    SCOPED_TRACE(step);
    pose += (step == 6 ? 0.02 : 0.001 / (1 + step)) * Pose::Ones();
    Jet r[3], t[3];
    for (int k = 0; k < 3; ++k) {
      r[k] = Jet(pose[k], k);
      t[k] = Jet(pose[k + 3], k + 3);
    }
    Jet kept, fresh;
    ASSERT_TRUE(kept_cloud(r, t, &kept));
    ASSERT_TRUE(cloud_term()(r, t, &fresh));
    EXPECT_EQ(kept.a, fresh.a);
    EXPECT_EQ(kept.v, fresh.v);
    ASSERT_TRUE(kept_plane(r, t, &kept));
    ASSERT_TRUE(plane_term()(r, t, &fresh));
    EXPECT_EQ(kept.a, fresh.a);
    EXPECT_EQ(kept.v, fresh.v);
  }
}

TEST(PointCloudOptimizer, PlaneTermNeedsTwentyPoints) {
  for (const auto& [n, nan] : {std::pair{19, true}, {20, false}}) {
    SCOPED_TRACE(n);
    PointCloudOptimizer opt(Pose::Zero(), 0.7f, 0.1f);
    opt.setPlanes({PlaneData{{0, 0, 0}, {0, 0, 1}}});
    Points cam;
    for (int i = 0; i < n; ++i) cam.emplace_back(0.002f * i, 0, 0.05f);  // 0.05 m off the plane
    opt.setCameraPoints(Cloud(cam));
    const float e = opt.getPlaneError();
    if (nan) {
      EXPECT_TRUE(std::isnan(e)) << e;
    } else {
      EXPECT_NEAR(e, 0.05f, 1e-6f);
    }
  }
}

TEST(PointCloudOptimizer, FreshOptimiserAndTermsWithoutData) {
  Pose start;
  start << 0.1, -0.2, 0.3, 1, 2, 3;
  PointCloudOptimizer opt(start, 0.7f, 0.1f);
  EXPECT_EQ(opt.getOptimizedPose(), start);
  EXPECT_FLOAT_EQ(opt.weights().point_pair_weight, 1.0f);
  EXPECT_FLOAT_EQ(opt.weights().cloud_weight, 0.8f);
  EXPECT_FLOAT_EQ(opt.weights().plane_weight, 0.5f);
  opt.setCameraPoints(Cloud(Points(50, Eigen::Vector3f(1, 2, 3))));
  opt.setWorldCloud(Cloud({}));
  opt.setPlanes({});
  EXPECT_TRUE(std::isnan(opt.getImageError()));  // no pairs
  EXPECT_TRUE(std::isnan(opt.getCloudError()));
  EXPECT_TRUE(std::isnan(opt.getPlaneError()));
}

TEST(PointCloudOptimizer, PrintsBothParameterBlocksAndReportsOnlyWhenVerbose) {
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose);
    PointCloudOptimizer opt(Pose::Zero(), 0.7f, 0.1f);
    dedode_test::LogCapture log;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(opt.optimize(1.0f, 10, verbose, 1));  // no residual can be evaluated
    const std::string out = ::testing::internal::GetCapturedStdout();
    size_t blocks = 0;
    for (size_t at = out.find("  地址: 0x"); at != std::string::npos;
         at = out.find("  地址: 0x", at + 1)) {
      const size_t end = out.find('\n', at);
      EXPECT_THAT(out.substr(at, end - at), ::testing::EndsWith(", 大小: 3, 是否固定: 0"));
      ++blocks;
    }
    EXPECT_EQ(blocks, 2u);
    EXPECT_THAT(out, ::testing::HasSubstr("参数块状态：\n"));
    const auto infos = log.Lines("INFO");
    EXPECT_EQ(std::count_if(infos.begin(), infos.end(),
                            [](const std::string& l) { return l.rfind("opt verbose", 0) == 0; }),
              verbose ? 1 : 0);
    EXPECT_EQ(opt.getOptimizedPose(), Pose::Zero());
  }
}

}  // namespace
}  // namespace nuvexia::perception::dedode
