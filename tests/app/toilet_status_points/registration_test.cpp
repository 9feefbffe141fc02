#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <pcl/common/transforms.h>
#include <pcl/registration/ndt.h>

#include "engine_fixture.h"
#include "fixture_lidar/lidar_frame.h"
#include "log_capture.h"

namespace registration_test {
namespace {

using tsp_test::LogCapture;
using tsp_test::TempDir;
namespace tsp = nuvexia::perception::toilet_status_points;

constexpr double kDeg = M_PI / 180.0;

// Test configuration with the generated frames' lidar mount.
tsp::PointStatusPointsConfig LidarConfig() {
  tsp::PointStatusPointsConfig cfg = tsp_test::TestConfig();
  cfg.lidar_in_footprint = fixture_lidar::FrameOptions{}.lidar_in_footprint;
  return cfg;
}

// A task set up from a generated folder and a frame of its current state,
// carried into the template frame by the engine's pre-transform and thinned
// as the status step thins it.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = tsp_test::MakeTaskFolder(dir_, "t", options_, &truth_); }

  tsp::CloudPtr Frame(tsp::ToiletStatusPoints& engine, const Eigen::Isometry3d& perturbation) {
    fixture_lidar::FrameOptions f;
    f.world_T_base = options_.map_T_footprint * Eigen::Translation3d(0.1, -0.05, 0.0);
    f.map_T_footprint_mapping = options_.map_T_footprint;
    f.footprint_T_armbase = options_.footprint_T_armbase;
    EXPECT_TRUE(engine.config.lidar_in_footprint.isApprox(f.lidar_in_footprint));
    f.perturbation = perturbation;
    f.nan_fraction = 0.02;
    const auto frame = fixture_lidar::RenderLidarFrame(truth_.compartment, f);
    Eigen::Matrix4f pre;
    EXPECT_TRUE(engine.ComputePreTransform(f.world_T_base, pre));
    tsp::Cloud xyz;
    for (const auto& p : frame.cloud.points) {
      if (std::isfinite(p.x)) xyz.push_back(pcl::PointXYZ(p.x, p.y, p.z));
    }
    tsp::CloudPtr out(new tsp::Cloud);
    pcl::transformPointCloud(xyz, *out, pre);
    EXPECT_TRUE(tsp::VoxelFilter(*out, *out, engine.config.voxel_leaf_size));
    return out;
  }

  TempDir dir_;
  fixture_lidar::TaskFolderOptions options_;
  fixture_lidar::TaskFolderTruth truth_;
  std::string folder_;
};

// Where the correction leaves the scene: translation (m) and angle (deg) of
// correction x perturbation.
std::pair<double, double> Residual(const Eigen::Matrix4f& correction, const Eigen::Isometry3d& p) {
  const Eigen::Matrix4d r = correction.cast<double>() * p.matrix();
  const Eigen::AngleAxisd aa(Eigen::Matrix3d(r.topLeftCorner<3, 3>()));
  return {r.topRightCorner<3, 1>().norm(), std::abs(aa.angle()) / kDeg};
}

Eigen::Isometry3d Perturbation() {
  // 3 cm and 2 degrees about a tilted axis through the toilet.
  const Eigen::Vector3d centre(-0.9, 0.15, 0.4);
  return Eigen::Translation3d(0.02, -0.02, 0.01) * Eigen::Translation3d(centre) *
         Eigen::AngleAxisd(2.0 * kDeg, Eigen::Vector3d(0.2, 0.1, 1.0).normalized()) *
         Eigen::Translation3d(-centre);
}

TEST_F(Registration, RecoversAPerturbedPoseWithEitherAligner) {
  struct Case {
    const char* method;
    const char* converged_prefix;
  };
  const Case cases[] = {
      {"gicp", "GICP 配准收敛"},
      {"NDT", "NDT 配准收敛"},
      {" ndt", "GICP 配准收敛"},  // not the word "ndt": GICP
  };
  const Eigen::Isometry3d perturbation = Perturbation();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    tsp::ToiletStatusPoints engine;
    tsp::PointStatusPointsConfig cfg = LidarConfig();
    cfg.registration_method = c.method;
    engine.Init(cfg);
    ASSERT_TRUE(engine.SetCloudFolder(folder_, "open_lid"));
    const tsp::CloudPtr cloud = Frame(engine, perturbation);
    LogCapture log;
    Eigen::Matrix4f correction;
    ASSERT_TRUE(engine.GetTransformation(cloud, correction));
    EXPECT_TRUE(log.HasPrefix("INFO", c.converged_prefix));
    const auto [metres, degrees] = Residual(correction, perturbation);
    EXPECT_LT(metres, 0.005);
    EXPECT_LT(degrees, 0.3);
  }
}

// The first set-up of a fresh engine targets NDT at its working resolution,
// like every later one.
TEST_F(Registration, FirstNdtSetupAlignsLikeALaterOne) {
  tsp::ToiletStatusPoints engine;
  tsp::PointStatusPointsConfig cfg = LidarConfig();
  cfg.registration_method = "ndt";
  engine.Init(cfg);
  ASSERT_TRUE(engine.SetCloudFolder(folder_, "open_lid"));
  const tsp::CloudPtr cloud = Frame(engine, Perturbation());
  Eigen::Matrix4f first;
  ASSERT_TRUE(engine.GetTransformation(cloud, first));
  ASSERT_TRUE(engine.SetCloudFolder(folder_, "open_lid"));
  Eigen::Matrix4f later;
  ASSERT_TRUE(engine.GetTransformation(cloud, later));
  EXPECT_TRUE(first.isApprox(later, 1e-5f)) << first << "\n" << later;
  EXPECT_FLOAT_EQ(engine.ndt_aligner.getResolution(), 0.3f);
}

TEST(ComputePreTransform, ComposesTheMappingAndLidarPoses) {
  const Eigen::Isometry3d world_T_base =
      Eigen::Translation3d(3.0, 1.0, 0.0) * Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ());
  struct Case {
    const char* label;
    Eigen::Isometry3d map_T_footprint;
    Eigen::Isometry3d footprint_T_armbase;
    Eigen::Isometry3d lidar_in_footprint;
  };
  const Eigen::Isometry3d id = Eigen::Isometry3d::Identity();
  const Case cases[] = {
      {"identities give the robot pose", id, id, id},
      {"arm base 1 m ahead", id, Eigen::Isometry3d(Eigen::Translation3d(1.0, 0, 0)), id},
      {"all poses",
       Eigen::Translation3d(2.0, -1.0, 0.0) * Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()),
       Eigen::Translation3d(0.2, 0.0, 0.5) * Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitX()),
       Eigen::Translation3d(0.15, 0.0, 1.25) * Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitZ())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tsp::ToiletStatusPoints engine;
    tsp::PointStatusPointsConfig cfg = tsp_test::TestConfig();
    cfg.lidar_in_footprint = c.lidar_in_footprint;
    engine.Init(cfg);
    engine.map_T_footprint_mapping = c.map_T_footprint;
    engine.footprint_T_armbase = c.footprint_T_armbase;
    engine.mapping_loc_loaded = true;
    Eigen::Matrix4f out;
    ASSERT_TRUE(engine.ComputePreTransform(world_T_base, out));
    const Eigen::Matrix4d expected =
        (c.footprint_T_armbase.inverse() * c.map_T_footprint.inverse() * world_T_base *
         c.lidar_in_footprint)
            .matrix();
    EXPECT_TRUE(out.cast<double>().isApprox(expected, 1e-6));
  }
  // With only the arm base 1 m ahead (+x) and the robot where it was mapped,
  // the lidar's origin lands 1 m behind the arm base.
  tsp::ToiletStatusPoints engine;
  engine.Init(tsp_test::TestConfig());
  engine.footprint_T_armbase = Eigen::Translation3d(1.0, 0, 0);
  engine.mapping_loc_loaded = true;
  Eigen::Matrix4f out;
  ASSERT_TRUE(engine.ComputePreTransform(Eigen::Isometry3d::Identity(), out));
  EXPECT_FLOAT_EQ((out * Eigen::Vector4f(0, 0, 0, 1)).x(), -1.0f);

  // No mapping poses: identity, false, one WARN.
  tsp::ToiletStatusPoints bare;
  LogCapture log;
  out.setZero();
  EXPECT_FALSE(bare.ComputePreTransform(world_T_base, out));
  EXPECT_TRUE(out.isIdentity(0.0f));
  EXPECT_EQ(log.At("WARN"),
            std::vector<std::string>{"mapping localization not loaded, ComputePreTransform returns "
                                     "identity"});

  // A pose read as NaN or infinite (".nan" in a pose file, say): identity,
  // false, one ERROR.
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL}) {
    tsp::ToiletStatusPoints engine_bad;
    engine_bad.Init(tsp_test::TestConfig());
    engine_bad.map_T_footprint_mapping = Eigen::Translation3d(0.0, bad, 0.0);
    engine_bad.footprint_T_armbase.setIdentity();
    engine_bad.mapping_loc_loaded = true;
    LogCapture bad_log;
    out.setZero();
    EXPECT_FALSE(engine_bad.ComputePreTransform(world_T_base, out));
    EXPECT_TRUE(out.isIdentity(0.0f));
    EXPECT_EQ(bad_log.At("ERROR").size(), 1u);
  }
}

}  // namespace
}  // namespace registration_test
