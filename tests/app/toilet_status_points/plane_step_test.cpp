#include <gtest/gtest.h>

#include <cmath>

#include "engine_fixture.h"
#include "fixture_lidar/lidar_frame.h"
#include "log_capture.h"
#include "toilet_status_points/axis_plane_solver.h"
#include "toilet_status_points/hinge_geometry.h"
#include "toilet_status_points/plane_step.h"

namespace {

using tsp_test::LogCapture;
using tsp_test::TempDir;
namespace tsp = nuvexia::perception::toilet_status_points;

constexpr double kDeg = tsp::DegToRad(1.0f);

// Lid at each angle in a generated frame (5 mm range noise): the plane step
// on the lid's points reads the angle within 1 degree, past 90 included, and
// bounds the lid (0.36 m x 0.45 m) within 1.5 cm.
TEST(PlaneStep, ReadsTheLidAngleAndExtentInGeneratedFrames) {
  TempDir dir;
  fixture_lidar::TaskFolderOptions options;
  fixture_lidar::TaskFolderTruth truth;
  const std::string folder = tsp_test::MakeTaskFolder(dir, "t", options, &truth);
  tsp::ToiletStatusPoints engine;
  engine.Init(tsp_test::TestConfig());
  ASSERT_TRUE(engine.SetCloudFolder(folder, "open_lid"));

  fixture_lidar::FrameOptions frame_options;
  frame_options.world_T_base = options.map_T_footprint;
  frame_options.map_T_footprint_mapping = options.map_T_footprint;
  frame_options.footprint_T_armbase = options.footprint_T_armbase;
  frame_options.noise_sigma = 0.005;
  frame_options.rays_az = 260;
  frame_options.rays_el = 200;
  for (int theta = 0; theta <= 95; theta += 5) {
    SCOPED_TRACE("theta " + std::to_string(theta));
    frame_options.lid_deg = theta;
    const auto frame = fixture_lidar::RenderLidarFrame(truth.compartment, frame_options);
    const tsp::CloudPtr lid(
        new tsp::Cloud(fixture_lidar::LabelledPointsInTemplate(frame, fixture_lidar::kLid)));
    ASSERT_GT(lid->size(), 30u);
    const Eigen::Vector3f origin = frame.template_T_lidar.translation().cast<float>();
    engine.RefreshDepthMaps(origin);
    ASSERT_EQ(engine.depth_map_cache.size(), engine.angle_lut.size());

    tsp::PlaneStepResult result;
    ASSERT_TRUE(engine.GetMaxPlane(lid, origin, result));
    EXPECT_NEAR(result.signed_angle_deg, theta, 1.0);
    EXPECT_GE(result.normal.z(), 0.0f);

    tsp::PlaneRect rect;
    ASSERT_TRUE(tsp::ComputePlaneRect(result.normal, result.d, result.inliers, *lid,
                                      engine.hinge_axis_point, engine.hinge_axis_n, rect));
    EXPECT_NEAR(rect.half_u, 0.18, 0.015);
    EXPECT_NEAR(rect.half_v, 0.225, 0.015);
  }
}

// Hinge along +x through the origin, up +z: at angle a the part reaches from
// the hinge along (0, cos a, sin a).
tsp::Cloud PartAt(double deg, double t_from, double t_to, int n_s, int n_t, double width = 0.4) {
  tsp::Cloud c;
  for (int i = 0; i < n_s; ++i) {
    for (int j = 0; j < n_t; ++j) {
      const double s = width * i / (n_s - 1);
      const double t = t_from + (t_to - t_from) * j / (n_t - 1);
      c.push_back(pcl::PointXYZ(s, t * std::cos(deg * kDeg), t * std::sin(deg * kDeg)));
    }
  }
  return c;
}

tsp::AxisPlaneSolverParams HingeOnX() {
  tsp::AxisPlaneSolverParams p;
  p.axis_dir = Eigen::Vector3f::UnitX();
  p.axis_point = Eigen::Vector3f::Zero();
  p.min_angle_deg = 0.0f;
  p.max_angle_deg = 90.0f;
  return p;
}

// The part at 80 degrees (1681 points) and a denser strip of a plane at 30
// degrees (2400 points, a quarter of the width): the strip scores best but a
// gate turns it away, and the part is taken. Seen from low in front, the
// strip's plane would stand in front of the part where the strip is not.
TEST(AxisPlaneSolver, GatesTurnAwayTheBestScoringAngle) {
  const tsp::Cloud part = PartAt(80, 0.05, 0.4, 41, 41);  // hinge end hidden
  const tsp::Cloud strip = PartAt(30, 0.05, 0.4, 30, 80, 0.1);
  const tsp::Cloud part_template = PartAt(0, 0.0, 0.4, 41, 41);
  tsp::CloudPtr both(new tsp::Cloud(part));
  *both += strip;

  struct Case {
    const char* label;
    bool area;
    bool occlusion;
    bool strip_only;
    bool found;
    float angle;
    bool area_rejections;
    bool occlusion_rejections;
  };
  const Case cases[] = {
      {"no gate: the strip wins", false, false, false, true, 30.0f, false, false},
      {"area gate", true, false, false, true, 80.0f, true, false},
      {"occlusion gate, then the next best", false, true, false, true, 80.0f, false, true},
      {"area gate, strip alone: nothing", true, false, true, false, NAN, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tsp::AxisPlaneSolverParams p = HingeOnX();
    if (c.area) p.ref_area = 0.16f;
    p.occlusion_check = c.occlusion;
    p.part_cloud = &part_template;
    tsp::CloudPtr cloud = c.strip_only ? tsp::CloudPtr(new tsp::Cloud(strip)) : both;
    p.observed_cloud = cloud.get();
    p.sensor_origin = Eigen::Vector3f(0.2f, 1.0f, 0.1f);  // low, in front
    Eigen::Vector4f coeffs(0, 0, 1, 0);
    std::vector<int> inliers;
    float angle = 0.0f;
    tsp::AxisPlaneSolverStats stats;
    LogCapture log;
    EXPECT_EQ(tsp::SolveAxisConstrainedPlane(cloud, p, coeffs, inliers, angle, &stats), c.found);
    if (c.found) {
      EXPECT_FLOAT_EQ(angle, c.angle);
      const Eigen::Vector3f expected(0, -std::sin(c.angle * kDeg), std::cos(c.angle * kDeg));
      EXPECT_LT((coeffs.head<3>() - expected).norm(), 1e-5f);
    } else {
      EXPECT_TRUE(log.HasPrefix("ERROR", "plane area ratio "));
    }
    EXPECT_EQ(stats.area_rejected > 0, c.area_rejections);
    EXPECT_EQ(stats.occlusion_rejected > 0, c.occlusion_rejections);
  }
}

TEST(AxisPlaneSolver, SearchRangeEdges) {
  tsp::CloudPtr cloud(new tsp::Cloud(PartAt(30, 0.1, 0.4, 2, 2)));
  cloud->resize(3);  // three points are searched
  struct Case {
    float lo;
    float hi;
    int visited;
  };
  for (const Case& c : {Case{30, 30, 1}, Case{0.1f, 0.2f, 1}, Case{10, 5, 0}, Case{0, 90, 361}}) {
    tsp::AxisPlaneSolverParams p = HingeOnX();
    p.min_angle_deg = c.lo;
    p.max_angle_deg = c.hi;
    Eigen::Vector4f coeffs(0, 0, 1, 0);
    std::vector<int> inliers;
    float angle = 0.0f;
    tsp::AxisPlaneSolverStats stats;
    tsp::SolveAxisConstrainedPlane(cloud, p, coeffs, inliers, angle, &stats);
    EXPECT_EQ(stats.visited, c.visited) << c.lo << ".." << c.hi;
  }
  cloud->resize(2);
  float angle = 1.0f;
  Eigen::Vector4f coeffs(0, 0, 1, 0);
  std::vector<int> inliers;
  EXPECT_FALSE(tsp::SolveAxisConstrainedPlane(cloud, HingeOnX(), coeffs, inliers, angle));
  EXPECT_EQ(angle, 1.0f);  // returned before anything was written
}

tsp::ToiletStatusPoints& EngineWithHingeOnX(tsp::ToiletStatusPoints& engine) {
  engine.Init(tsp_test::TestConfig());
  engine.plane_constraint.valid = true;
  engine.plane_constraint.axis_left = Eigen::Vector3f(0.4f, 0, 0);
  engine.plane_constraint.axis_right = Eigen::Vector3f(0, 0, 0);
  engine.plane_constraint.min_angle_deg = -10.0f;
  engine.plane_constraint.max_angle_deg = 100.0f;
  return engine;
}

// Past 90 degrees the plane's normal points down; the angle is still read
// from the solver's orientation, and the reported normal is turned up.
TEST(PlaneStep, PartPastUprightKeepsItsSignedAngle) {
  tsp::ToiletStatusPoints engine;
  EngineWithHingeOnX(engine);
  tsp::CloudPtr cloud(new tsp::Cloud(PartAt(95, 0.0, 0.4, 20, 20)));
  tsp::PlaneStepResult result;
  ASSERT_TRUE(engine.GetMaxPlane(cloud, Eigen::Vector3f(0, 1, 1), result));
  EXPECT_NEAR(result.signed_angle_deg, 95.0f, 1e-3f);
  const Eigen::Vector3f solver_normal(0, -std::sin(95 * kDeg), std::cos(95 * kDeg));
  EXPECT_LT((result.normal + solver_normal).norm(), 1e-5f);
  EXPECT_NEAR(result.angle_to_z_rad, 85.0 * kDeg, 1e-4);
}

// A part lying exactly at either end of the hinge range is measured there,
// whatever round-off the solver's accumulated search angle carries.
TEST(PlaneStep, PartAtARangeEndIsMeasured) {
  for (int k = 0; k <= 120; ++k) {
    const float end = 80.0f + 0.25f * k;
    for (const bool upper : {true, false}) {
      tsp::ToiletStatusPoints engine;
      EngineWithHingeOnX(engine);
      const float at = upper ? end : end - 90.0f;
      if (upper) {
        engine.plane_constraint.max_angle_deg = end;
      } else {
        engine.plane_constraint.min_angle_deg = at;
      }
      tsp::CloudPtr cloud(new tsp::Cloud(PartAt(at, 0.0, 0.4, 20, 20)));
      tsp::PlaneStepResult result;
      ASSERT_TRUE(engine.GetMaxPlane(cloud, Eigen::Vector3f(0, 1, 1), result))
          << (upper ? "max " : "min ") << at;
      EXPECT_NEAR(result.signed_angle_deg, at, 1e-3f);
      EXPECT_GE(result.signed_angle_deg, engine.plane_constraint.min_angle_deg);
      EXPECT_LE(result.signed_angle_deg, engine.plane_constraint.max_angle_deg);
    }
  }
}

TEST(PlaneStep, RefusalsLogTheirLine) {
  struct Case {
    const char* label;
    std::function<void(tsp::ToiletStatusPoints&)> setup;
    int points;
    std::string error;
  };
  const Case cases[] = {
      {"two points", [](auto&) {}, 2, "cloud size too small for ransac: 2"},
      {"no constraint", [](auto& e) { e.plane_constraint.valid = false; }, 400,
       "plane constraint invalid for axis-constrained optimization"},
      {"hinge ends together",
       [](auto& e) { e.plane_constraint.axis_left = e.plane_constraint.axis_right; }, 400,
       "axis points are too close, cannot build hinge axis"},
      {"up axis along the hinge",
       [](auto& e) { e.plane_constraint.up_axis = Eigen::Vector3f(1, 0, 0); }, 400,
       "failed to compute signed angle around hinge axis"},
      {"too little area", [](auto& e) { e.part_projected_area = 1.0f; }, 400,
       "axis constrained plane optimization failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tsp::ToiletStatusPoints engine;
    EngineWithHingeOnX(engine);
    c.setup(engine);
    tsp::CloudPtr cloud(new tsp::Cloud(PartAt(30, 0.0, 0.4, 20, 20)));
    cloud->resize(c.points);
    LogCapture log;
    tsp::PlaneStepResult result;
    EXPECT_FALSE(engine.GetMaxPlane(cloud, Eigen::Vector3f(0, 1, 1), result));
    ASSERT_FALSE(log.At("ERROR").empty());
    EXPECT_EQ(log.At("ERROR").back(), c.error);
  }
}

TEST(SignedAngleAroundAxis, RightHandedFromTheUpAxis) {
  const Eigen::Vector3f up(0, 0, 1);
  const Eigen::Vector3f hinge(1, 0, 0);
  const float s = std::sin(30 * kDeg);
  const float c = std::cos(30 * kDeg);
  float angle = 0.0f;
  ASSERT_TRUE(tsp::SignedAngleAroundAxis(up, Eigen::Vector3f(0, -s, c), hinge, angle));
  EXPECT_NEAR(angle, 30.0f, 1e-4f);
  ASSERT_TRUE(tsp::SignedAngleAroundAxis(up, Eigen::Vector3f(0, s, c), hinge, angle));
  EXPECT_NEAR(angle, -30.0f, 1e-4f);
  EXPECT_FALSE(tsp::SignedAngleAroundAxis(hinge, Eigen::Vector3f(0, s, c), hinge, angle));
}

TEST(PlaneRect, BoundsInliersAndRefusesALine) {
  const Eigen::Vector3f n(0, 0, 1);
  tsp::Cloud cloud = PartAt(0, 0.1, 0.3, 5, 5);  // s in [0, 0.4], t in [0.1, 0.3]
  std::vector<int> all(cloud.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  tsp::PlaneRect rect;
  ASSERT_TRUE(tsp::ComputePlaneRect(n, 0.0f, all, cloud, Eigen::Vector3f::Zero(),
                                    Eigen::Vector3f::UnitX(), rect));
  EXPECT_TRUE(rect.valid);
  EXPECT_NEAR(rect.half_u, 0.2f, 1e-6f);
  EXPECT_NEAR(rect.half_v, 0.1f, 1e-6f);
  EXPECT_LT((rect.center - Eigen::Vector3f(0.2f, 0.2f, 0)).norm(), 1e-6f);

  // Inliers on one line across the hinge: no area, rectangle untouched.
  tsp::PlaneRect untouched;
  untouched.half_u = 7.0f;
  EXPECT_FALSE(tsp::ComputePlaneRect(n, 0.0f, {0, 1, 2, 3, 4}, cloud, Eigen::Vector3f::Zero(),
                                     Eigen::Vector3f::UnitX(), untouched));
  EXPECT_EQ(untouched.half_u, 7.0f);
  EXPECT_FALSE(untouched.valid);
}

}  // namespace
