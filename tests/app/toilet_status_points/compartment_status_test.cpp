// One measurement through the whole engine chain, and its filter stages.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include <pcl/common/transforms.h>

#include "engine_fixture.h"
#include "fixture_lidar/lidar_frame.h"
#include "log_capture.h"

namespace compartment_status_test {
namespace {

using tsp_test::LogCapture;
using tsp_test::TempDir;
namespace tsp = nuvexia::perception::toilet_status_points;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(CompartmentStages, CropKeepsTenPointsOnTheWidenedBoxAndNaNs) {
  tsp::ToiletStatusPoints engine;
  engine.min_range = Eigen::Vector3f(0, 0, 0);
  engine.max_range = Eigen::Vector3f(1, 1, 1);
  tsp::Cloud in;
  for (int i = 0; i < 8; ++i) in.push_back(pcl::PointXYZ(0.5f, 0.5f, 0.5f));
  in.push_back(pcl::PointXYZ(1.1f, -0.1f, 0.5f));  // on the widened faces
  in.push_back(pcl::PointXYZ(1.2f, 0.5f, 0.5f));   // outside
  tsp::Cloud out;
  LogCapture log;
  EXPECT_FALSE(engine.PassThroughFilter(in, out));  // 9 kept
  EXPECT_TRUE(log.Has("ERROR", "pass through point size less than 10"));
  in.push_back(pcl::PointXYZ(kNaN, 0.5f, 0.5f));
  ASSERT_TRUE(engine.PassThroughFilter(in, out));
  EXPECT_EQ(out.size(), 10u);
  EXPECT_EQ(out.width, 10u);
  EXPECT_EQ(out.height, 1u);
}

TEST(CompartmentStages, NearAndHingeFiltersOnEmptyAndAxisPoints) {
  TempDir dir;
  tsp::ToiletStatusPoints engine;
  engine.Init(tsp_test::TestConfig());
  ASSERT_TRUE(engine.SetCloudFolder(tsp_test::MakeTaskFolder(dir), "open_lid"));
  tsp::Cloud empty, out;
  out.push_back(pcl::PointXYZ(1, 2, 3));
  EXPECT_TRUE(engine.RemoveNearPoint(empty, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(out.width, 0u);
  EXPECT_EQ(out.height, 0u);

  tsp::Cloud on_axis;
  const Eigen::Vector3f p = engine.hinge_axis_point + 0.1f * engine.hinge_axis_n;
  on_axis.push_back(pcl::PointXYZ(p.x(), p.y(), p.z()));
  LogCapture log;
  EXPECT_FALSE(engine.KeepPointsByAxisAngle(on_axis, out, nullptr));
  EXPECT_TRUE(log.Has("ERROR", "KeepPointsByAxisAngle: no points kept"));
  // A point of the lid turned by 40 degrees lands on the flat lid: kept.
  const Eigen::Vector3f lid =
      engine.flat_part->points[engine.flat_part->size() / 2].getVector3fMap();
  const Eigen::Vector3f turned =
      tsp::TurnAboutHinge(engine.hinge_axis_point, engine.hinge_axis_n, lid, tsp::DegToRad(40.0f));
  tsp::Cloud one;
  one.push_back(pcl::PointXYZ(turned.x(), turned.y(), turned.z()));
  EXPECT_TRUE(engine.KeepPointsByAxisAngle(one, out, nullptr));
}

class CompartmentStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = tsp_test::MakeTaskFolder(dir_, "t", options_, &truth_);
    auto cfg = tsp_test::TestConfig();
    cfg.save_path = dir_.path();
    engine_.Init(cfg);
    ASSERT_TRUE(engine_.SetCloudFolder(folder_, "open_lid"));
  }
  // A frame at `lid_deg` carried into the template frame as the service does.
  // With `lidar_origin` the cloud carries the lidar's position, as the service's clouds do.
  tsp::CloudPtr Frame(double lid_deg, const std::vector<fixture_lidar::Patch>& extra = {},
                      bool lidar_origin = false) {
    return tsp_test::TemplateFrame(engine_, options_, truth_, lid_deg, extra, lidar_origin);
  }
  static std::vector<std::string> Stages(const LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& l : log.At("INFO")) {
      const auto pos = l.find(" cost time is ");
      if (l.rfind("toilet_status_points/", 0) == 0 && pos != std::string::npos) {
        out.push_back(l.substr(21, pos - 21));
      }
    }
    return out;
  }

  TempDir dir_;
  fixture_lidar::TaskFolderOptions options_;
  fixture_lidar::TaskFolderTruth truth_;
  std::string folder_;
  tsp::ToiletStatusPoints engine_;
};

TEST_F(CompartmentStatus, RegistersOnceThenReusesTheAlignment) {
  LogCapture log;
  tsp::ToiletStatus status = 7;
  tsp::PlaneRect rect;
  float angle = kNaN;
  ASSERT_TRUE(engine_.GetCompartmentStatus(Frame(40.0), {}, status, &rect, &angle));
  EXPECT_EQ(status, 7);  // found: the preset stays
  EXPECT_NEAR(angle, 40.0f, 1.5f);
  EXPECT_TRUE(rect.valid);
  using V = std::vector<std::string>;
  EXPECT_EQ(Stages(log),
            (V{"voxel_filter_input", "get_transformation", "transform_point_cloud", "bbox_filter",
               "remove_near_point", "axis_angle_filter", "remove_arm", "get_max_plane"}));
  log.Clear();
  ASSERT_TRUE(engine_.GetCompartmentStatus(Frame(60.0), {}, status, nullptr, &angle));
  EXPECT_NEAR(angle, 60.0f, 1.5f);
  EXPECT_EQ(Stages(log),
            (V{"transform_point_cloud", "bbox_filter", "voxel_filter_input", "remove_near_point",
               "axis_angle_filter", "remove_arm", "get_max_plane"}));
}

TEST_F(CompartmentStatus, TooFewPointsAndNoPlaneAreStatusesNotFailures) {
  tsp::ToiletStatus status = 0;
  float angle = 5.0f;
  tsp::PlaneRect rect;
  engine_.config.min_points = 1000000;
  ASSERT_TRUE(engine_.GetCompartmentStatus(Frame(40.0), {}, status, &rect, &angle));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(angle, 5.0f);
  EXPECT_FALSE(rect.valid);

  engine_.config.min_points = 10;
  // The lid at 40 degrees is out of the range, and out of the templates' too.
  engine_.plane_constraint.max_angle_deg = 20.0f;
  engine_.part_geometry.upright_deg = 20.0f;
  status = 0;
  ASSERT_TRUE(engine_.GetCompartmentStatus(Frame(40.0), {}, status, &rect, &angle));
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(std::isnan(angle));
  EXPECT_FALSE(rect.valid);
  status = 0;
  ASSERT_TRUE(engine_.GetCompartmentStatus(Frame(40.0), {}, status, nullptr, nullptr));
  EXPECT_EQ(status, 2);
}

TEST_F(CompartmentStatus, FailedRegistrationIsForgottenAndDebugFilesAreWritten) {
  tsp::ToiletStatus status = 2;
  float angle = kNaN;
  tsp::CloudPtr tiny(new tsp::Cloud);
  for (int i = 0; i < 5; ++i) tiny->push_back(pcl::PointXYZ(i, 0, 0));
  EXPECT_FALSE(engine_.GetCompartmentStatus(tiny, {}, status, nullptr, &angle));
  EXPECT_TRUE(engine_.cached_transform.hasNaN());

  engine_.config.save_debug = true;
  ASSERT_TRUE(engine_.GetCompartmentStatus(Frame(30.0), {}, status, nullptr, &angle));
  EXPECT_FALSE(engine_.cached_transform.hasNaN());
  for (const char* f : {"transed_cloud.ply", "bbox_filtered.ply", "removed_near.ply",
                        "axis_angle_filtered.ply", "axis_angle_rotated.ply", "arm_removed.ply"}) {
    EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/" + f)) << f;
  }
  tsp::HingeInfo untouched;
  untouched.min_angle_deg = 123.0f;
  engine_.ForgetTask();
  EXPECT_FALSE(engine_.GetHingeInfo(untouched));
  EXPECT_EQ(untouched.min_angle_deg, 123.0f);
}

// The static-scene removal takes a part resting at or near one of its state
// templates away with the compartment: that is an ordinary step, and the
// points about the hinge give the resting angle. A lid at 15 degrees or more
// is a plane; the open lid does not read as closed, though the seat lies
// under where the closed lid would be.
TEST_F(CompartmentStatus, APartRestingAtOrNearAStateTemplateGivesItsAngle) {
  struct Case {
    double lid_deg;
    tsp::ToiletStatus status;
    float angle;
  };
  const Case cases[] = {
      {0.0, tsp::kStatusAtTemplate, 0.0f},      // closed: on the flat template
      {6.0, tsp::kStatusAtTemplate, 6.0f},      // just above it
      {17.0, 7, 17.0f},                         // a plane: the preset stays
      {105.0, tsp::kStatusAtTemplate, 105.0f},  // just below the upright template
      {110.0, tsp::kStatusAtTemplate, 110.0f},  // open: on the upright template
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lid_deg);
    tsp::ToiletStatus status = 7;
    float angle = kNaN;
    ASSERT_TRUE(
        engine_.GetCompartmentStatus(Frame(c.lid_deg, {}, true), {}, status, nullptr, &angle));
    EXPECT_EQ(status, c.status);
    EXPECT_NEAR(angle, c.angle, 1.0f);
  }
}

// The occlusion maps are seen from the lidar: the cloud's sensor origin
// carried into the template frame by the alignment, not the arm base where
// the template frame has its origin.
TEST_F(CompartmentStatus, OcclusionMapsLookFromTheLidar) {
  tsp::ToiletStatus status = 2;
  float angle = kNaN;
  const tsp::CloudPtr cloud = Frame(40.0, {}, true);
  const Eigen::Vector3f lidar = cloud->sensor_origin_.head<3>();
  ASSERT_GT(lidar.norm(), 1.0f);  // the lidar is far from the arm base
  ASSERT_TRUE(engine_.GetCompartmentStatus(cloud, {}, status, nullptr, &angle));
  EXPECT_NEAR(angle, 40.0f, 1.5f);
  ASSERT_FALSE(engine_.depth_map_cache.empty());
  const Eigen::Vector3f expected = engine_.cached_transform.topLeftCorner<3, 3>() * lidar +
                                   engine_.cached_transform.topRightCorner<3, 1>();
  EXPECT_LT((engine_.depth_map_origin - expected).norm(), 1e-4f);
}

// Hinge data that is not finite (a damaged cache, say) turns every point
// about the hinge into NaN: such points are near nothing instead of reaching
// PCL's search, which asserts on them. The step answers without a plane.
TEST_F(CompartmentStatus, NonFiniteHingeDataGivesStepsWithoutAPlane) {
  engine_.axis_ref1.setConstant(kNaN);
  engine_.axis_ref2.setConstant(kNaN);
  for (const double lid_deg : {60.0, 30.0}) {
    tsp::ToiletStatus status = 7;
    float angle = kNaN;
    ASSERT_TRUE(engine_.GetCompartmentStatus(Frame(lid_deg), {}, status, nullptr, &angle));
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(std::isnan(angle));
  }
}

}  // namespace
}  // namespace compartment_status_test
