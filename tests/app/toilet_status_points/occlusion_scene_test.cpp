// The occlusion gate in a rendered scene: where the depth maps are seen from
// decides the answer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>

#include <pcl/common/transforms.h>

#include "engine_fixture.h"
#include "fixture_lidar/lidar_frame.h"
#include "log_capture.h"

namespace {

using tsp_test::LogCapture;
using tsp_test::TempDir;
namespace tsp = nuvexia::perception::toilet_status_points;

struct Measured {
  float angle = std::numeric_limits<float>::quiet_NaN();
  tsp::ToiletStatus status = 0;
  int occlusion_rejected = -1;  // from the solver's summary line
};

// A lidar mounted high (1.9 m) that looks down onto the lid, and an engine
// whose gate can bite: it counts see-through cells among all of the part's
// 0.5 degree cells, so the observed cloud must be about as dense as those
// cells for the share to reach the limit: a 1 cm voxel leaf, a dense frame
// and a limit of 0.2. With the default 5 cm leaf the gate refuses nothing in
// either scene, from either origin; with a 1 cm leaf and the default limit
// of 0.3 neither scene changes its answer.
class OcclusionScene : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = tsp_test::MakeTaskFolder(dir_, "t", options_, &truth_);
    auto cfg = tsp_test::TestConfig();
    cfg.voxel_leaf_size = 0.01f;
    cfg.occlusion_invalid_ratio = 0.2f;
    engine_.Init(cfg);
    ASSERT_TRUE(engine_.SetCloudFolder(folder_, "open_lid"));
  }

  void Render(double lid_deg, const fixture_lidar::Patch& foreign) {
    fixture_lidar::FrameOptions o;
    o.world_T_base = options_.map_T_footprint;
    o.map_T_footprint_mapping = options_.map_T_footprint;
    o.lid_deg = lid_deg;
    o.lidar_in_footprint =
        Eigen::Translation3d(-0.3, 0.0, 1.9) * Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitZ());
    o.rays_az = 480;
    o.rays_el = 360;
    o.extra_patches = {foreign};
    const auto frame = fixture_lidar::RenderLidarFrame(truth_.compartment, o);
    engine_.config.lidar_in_footprint = o.lidar_in_footprint;
    ASSERT_TRUE(engine_.ComputePreTransform(o.world_T_base, pre_));
    lidar_points_.clear();
    for (const auto& p : frame.cloud.points) lidar_points_.push_back(pcl::PointXYZ(p.x, p.y, p.z));
  }

  // The frame in the template frame, as the service hands it over; with
  // `lidar_origin` it carries the lidar's position, else its sensor origin
  // stays zero and the maps are seen from the arm base.
  tsp::CloudPtr Cloud(bool lidar_origin) const {
    tsp::CloudPtr out(new tsp::Cloud);
    pcl::transformPointCloud(lidar_points_, *out, pre_);
    if (lidar_origin) out->sensor_origin_.head<3>() = pre_.topRightCorner<3, 1>();
    return out;
  }

  Measured Measure(bool lidar_origin, bool gate) {
    engine_.config.occlusion_check_enable = gate;
    Measured m;
    LogCapture log;
    EXPECT_TRUE(engine_.GetCompartmentStatus(Cloud(lidar_origin), {}, m.status, nullptr, &m.angle));
    const std::regex counter("occlusion_rejected=(\\d+)");
    for (const auto& line : log.At("INFO")) {
      std::smatch match;
      if (std::regex_search(line, match, counter)) m.occlusion_rejected = std::stoi(match[1]);
    }
    return m;
  }

  TempDir dir_;
  fixture_lidar::TaskFolderOptions options_;
  fixture_lidar::TaskFolderTruth truth_;
  std::string folder_;
  tsp::ToiletStatusPoints engine_;
  Eigen::Matrix4f pre_ = Eigen::Matrix4f::Identity();
  tsp::Cloud lidar_points_;
};

// A lid at 30 degrees and a board held 14 cm over it, parallel to it, from
// the hinge to 0.40 m out. The board lies inside the lid's sweep and in no
// template, so it survives the static-scene and hinge filters and reaches
// the plane search with the lid. The lidar looks down past the board's near
// edge onto the lid: from there the board is in front of the lid and the
// lid is not seen through. From the arm base at floor level the rays through
// the lid run on up into the board, so the board lies behind the lid's
// cells: the true angle looks see-through.
TEST_F(OcclusionScene, SeenFromTheLidarTheLidIsKeptSeenFromTheArmBaseItIsRefused) {
  constexpr double kLidDeg = 30.0;
  Render(kLidDeg,
         fixture_lidar::BoardParallelToLid(truth_.compartment, kLidDeg, 0.14, 0.0, 0.40, 0.7));
  const Measured lidar = Measure(true, true);
  EXPECT_EQ(lidar.status, 0);
  EXPECT_NEAR(lidar.angle, kLidDeg, 1.5f);
  EXPECT_EQ(lidar.occlusion_rejected, 0);
  const Eigen::Vector3f lidar_position = pre_.topRightCorner<3, 1>();
  EXPECT_LT((engine_.depth_map_origin - lidar_position).norm(), 0.05f);

  const Measured base = Measure(false, true);
  EXPECT_LT(engine_.depth_map_origin.norm(), 0.05f);
  EXPECT_EQ(base.status, 2);  // the true angle refused: no plane
  EXPECT_TRUE(std::isnan(base.angle));
  EXPECT_GT(base.occlusion_rejected, 0);

  // Without the gate the board does not mislead the plane search.
  const Measured off = Measure(true, false);
  EXPECT_EQ(off.status, 0);
  EXPECT_NEAR(off.angle, kLidDeg, 1.5f);
}

// A lid at 25 degrees and, in front of it as the lidar sees it, a frame
// hinged with it at 42 degrees: wider and longer than the lid, with a window
// in the middle. The frame hides most of the lid, so its plane scores best.
// Through the window the lidar sees the lid beyond the frame's plane: seen
// from the lidar the gate refuses the frame's angle and the lid is measured.
// Seen from the arm base, below both, the lid lies in front of the frame's
// plane and the frame is taken.
TEST_F(OcclusionScene, SeenFromTheLidarTheGateRefusesAFrameThatHidesTheLid) {
  constexpr double kLidDeg = 25.0;
  constexpr double kFrameDeg = 42.0;
  fixture_lidar::Patch frame =
      fixture_lidar::BoardParallelToLid(truth_.compartment, kFrameDeg, 0.0, 0.03, 0.5, 0.46);
  frame.has_hole = true;  // window corners: metres along the hinge and out from it
  frame.hole_lo = Eigen::Vector2d(0.08, 0.10);
  frame.hole_hi = Eigen::Vector2d(0.38, 0.30);
  Render(kLidDeg, frame);

  const Measured off = Measure(true, false);
  EXPECT_NEAR(off.angle, kFrameDeg, 1.5f);

  const Measured lidar = Measure(true, true);
  EXPECT_EQ(lidar.status, 0);
  EXPECT_NEAR(lidar.angle, kLidDeg, 1.5f);
  EXPECT_GT(lidar.occlusion_rejected, 0);

  const Measured base = Measure(false, true);
  EXPECT_NEAR(base.angle, kFrameDeg, 1.5f);
}

}  // namespace
