// End to end on rendered scenes: images -> synthetic engine -> decoder ->
// points -> planes -> angles, status, axis and grasp points.
#include <thread>

#include <gtest/gtest.h>

#include "segmentation/geometry/mask_search.h"
#include "road_fixture.h"

namespace road_test {
namespace seg = nuvexia::perception::segmentation;

namespace {

const Vector3d kAnswerOffset(2.0, -1.0, 0.0);  // answer frame = base frame moved by this

class DetectorRoad : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.detector().Init(rig_.config())); }
  Rig rig_{7101, kPostProcess};
};

struct AngleCase {
  double lid_deg;
  double seat_deg;
  int lid_fine;
  int lid_status;
  int seat_status;
};

TEST_F(DetectorRoad, OpeningAnglesAndStatusFromRenderedScenes) {
  const AngleCase cases[] = {
      {37.0, 0.0, 0, 1, 0},  // half-open lid over a closed seat
      {0.0, 0.0, 0, 0, 0},   // closed lid hides the seat: seat inferred closed
      {85.0, 0.0, 1, 2, 0},  // open lid, closed seat in view
  };
  for (const AngleCase& c : cases) {
    SCOPED_TRACE("lid " + std::to_string(c.lid_deg));
    const auto scene = fixture_scene::StandardToilet(c.lid_deg, c.seat_deg);
    const bd::ToiletInfo info = ReferenceInfo(scene, kAnswerOffset);
    const bd::ToiletInfo base_info = ReferenceInfo(scene, Vector3d::Zero());
    auto result = std::make_shared<bd::ToiletStatusResultData>();
    ASSERT_TRUE(rig_.Detect(scene, FrontCamera(), info, base_info, "check_all", result));

    const bd::ToiletPoseResult& lid = result->lid;
    EXPECT_NEAR(lid.angle, c.lid_deg, 2.0);
    EXPECT_EQ(lid.status, c.lid_status);
    EXPECT_EQ(lid.class_id, 0);
    EXPECT_EQ(lid.fine_class_id, c.lid_fine);
    EXPECT_GE(lid.num_points, 20000u);
    // Plain path: the reference pose of the seen fine class, in the answer frame.
    const bd::ToiletPartPoseInfo ref = c.lid_fine == 0 ? info.lid_front : info.lid_back;
    EXPECT_TRUE(lid.left_axis_point.isApprox(ref.axis_left_3d));
    EXPECT_TRUE(lid.right_axis_point.isApprox(ref.axis_right_3d));
    EXPECT_TRUE(lid.front_center_point.isApprox(ref.grasp_point_3d));
    EXPECT_TRUE(lid.front_center_pose.isApprox(ref.grasp_point_pose));
    EXPECT_EQ(lid.front_end_point, Vector3d(0, 0, 1));

    EXPECT_NEAR(result->seat.angle, c.seat_deg, 2.0);
    EXPECT_EQ(result->seat.status, c.seat_status);
  }
}

TEST_F(DetectorRoad, NoDetectionsLeaveBothPartsUndetected) {
  const auto scene = fixture_scene::StandardToilet(37.0, 0.0);
  const auto r = fixture_scene::Render(scene, FrontCamera());
  rig_.Plant({});
  auto result = std::make_shared<bd::ToiletStatusResultData>();
  const auto info = ReferenceInfo(scene, Vector3d::Zero());
  const auto cam = FrontCamera();
  ASSERT_TRUE(rig_.detector().DoInference(Images(r), cam.q, cam.t, cam.K(), info, info, "check_all",
                                          result));
  EXPECT_EQ(result->lid.angle, 361);
  EXPECT_EQ(result->seat.angle, 361);
}

TEST(DetectorPoints, TooFewPointsInvalidateBothParts) {
  // The usual view through a 640 x 360 camera with a short lens: both parts
  // cover a few thousand pixels, below the 20000 points a part needs.
  Rig rig(7104, kPostProcess, 4, {640, 360});
  ASSERT_TRUE(rig.detector().Init(rig.config()));
  const auto scene = fixture_scene::StandardToilet(37.0, 0.0);
  const auto small =
      fixture_scene::LookAt(Vector3d(0.85, 0.05, 1.6), Vector3d(0.12, 0.0, 0.42), 640, 360, 300.0);
  const auto info = ReferenceInfo(scene, Vector3d::Zero());
  auto result = std::make_shared<bd::ToiletStatusResultData>();
  ASSERT_TRUE(rig.Detect(scene, small, info, info, "check_all", result));
  EXPECT_GT(result->lid.num_points, 1000u);
  EXPECT_LT(result->lid.num_points, 20000u);
  EXPECT_GT(result->seat.num_points, 1000u);
  EXPECT_EQ(result->lid.angle, 361);
  EXPECT_EQ(result->seat.angle, 361);
  EXPECT_EQ(result->lid.status, 1);  // the status of the measured angle is kept
}

TEST_F(DetectorRoad, CloseLidTurnsTheGraspPoseToTheMeasuredLid) {
  const auto scene = fixture_scene::StandardToilet(85.0, 0.0);
  const auto info = ReferenceInfo(scene, kAnswerOffset);
  const auto base_info = ReferenceInfo(scene, Vector3d::Zero());
  auto result = std::make_shared<bd::ToiletStatusResultData>();
  ASSERT_TRUE(rig_.Detect(scene, FrontCamera(), info, base_info, "close_lid", result));

  const bd::ToiletPoseResult& lid = result->lid;
  EXPECT_NEAR(lid.angle, 85.0, 2.0);  // the measured angle, not the clipped one
  EXPECT_EQ(lid.status, 2);
  EXPECT_TRUE(lid.left_axis_point.isApprox(info.lid_back.axis_left_3d,
                                           1e-9));  // both references share the hinge
  EXPECT_TRUE(lid.right_axis_point.isApprox(info.lid_back.axis_right_3d, 1e-9));
  const Vector3d expected =
      scene.lid.PointAt(kGraspReach * scene.lid.length, lid.angle) + kAnswerOffset;
  EXPECT_LT((lid.front_center_point - expected).norm(), 0.015)
      << lid.front_center_point.transpose();
  EXPECT_LT((lid.front_center_pose - scene.lid.NormalAt(lid.angle)).norm(), 1e-6);
  EXPECT_EQ(lid.front_end_point, info.lid_front.grasp_point_3d);

  // The seat is not the task's part: plain path.
  EXPECT_EQ(result->seat.front_center_point, info.seat_front.grasp_point_3d);
  EXPECT_EQ(result->seat.front_end_point, Vector3d(0, 0, 1));
}

TEST_F(DetectorRoad, CloseLidPullsAnOffPartGraspPointBackOntoTheLid) {
  // Stored grasp points 3 cm beyond the lid's right edge (half width 0.18 m).
  const auto scene = fixture_scene::StandardToilet(85.0, 0.0);
  const auto info = ReferenceInfo(scene, kAnswerOffset, Vector3d(-1, 0, 0), 0.21);
  const auto base_info = ReferenceInfo(scene, Vector3d::Zero(), Vector3d(-1, 0, 0), 0.21);
  auto result = std::make_shared<bd::ToiletStatusResultData>();
  fixture_scene::Rendering r;
  const auto cam = FrontCamera();
  ASSERT_TRUE(rig_.Detect(scene, cam, info, base_info, "close_lid", result, &r));

  const Vector3d in_base = result->lid.front_center_point - kAnswerOffset;
  const double lateral = in_base.y();  // right is +y for this toilet
  EXPECT_GT(lateral, 0.12);            // about 4 cm in from the edge
  EXPECT_LT(lateral, 0.16);
  EXPECT_EQ(seg::CheckPointMaskStatus(in_base, 1, cam.K(), cam.q, cam.t, r.masks), seg::kOnMask);
}

TEST_F(DetectorRoad, OpenSeatWithoutMaskEdgeFailsAndKeepsTheLid) {
  // The seat is wider than the edge search reaches from its middle.
  const auto scene = fixture_scene::StandardToilet(85.0, 0.0);
  const auto info = ReferenceInfo(scene, kAnswerOffset);
  const auto base_info = ReferenceInfo(scene, Vector3d::Zero());
  auto result = std::make_shared<bd::ToiletStatusResultData>();
  EXPECT_FALSE(rig_.Detect(scene, FrontCamera(), info, base_info, "open_seat", result));
  EXPECT_NEAR(result->lid.angle, 85.0, 2.0);  // written before the seat ended the call
  EXPECT_EQ(result->seat.angle, 361);

  // The same with a close task shifts by 0 and reports the seat.
  result = std::make_shared<bd::ToiletStatusResultData>();
  ASSERT_TRUE(rig_.Detect(scene, FrontCamera(), info, base_info, "close_seat", result));
  EXPECT_NEAR(result->seat.angle, 0.0, 2.0);
  EXPECT_EQ(result->seat.front_end_point, info.seat_front.grasp_point_3d);

  // An invalid reference record keeps every part on the plain path.
  bd::ToiletInfo not_ready = info;
  not_ready.valid = false;
  result = std::make_shared<bd::ToiletStatusResultData>();
  ASSERT_TRUE(rig_.Detect(scene, FrontCamera(), not_ready, base_info, "open_seat", result));
  EXPECT_EQ(result->seat.front_end_point, Vector3d(0, 0, 1));
}

// Two detectors whose toilets face opposite ways: each inference must use its
// own reference axes, also when the calls come from two threads.
TEST(DetectorAxes, TwoDetectorsKeepTheirOwnAxes) {
  Rig front(7102, kPostProcess);
  Rig back(7103, kPostProcess);
  ASSERT_TRUE(front.detector().Init(front.config()));
  ASSERT_TRUE(back.detector().Init(back.config()));

  const auto scene_a = fixture_scene::StandardToilet(37.0, 0.0);
  const auto cam_a = FrontCamera();
  const auto info_a = ReferenceInfo(scene_a, Vector3d::Zero(), Vector3d(-1, 0, 0));
  const auto scene_b = fixture_scene::RotatedAboutZ(scene_a, 180.0);
  const auto cam_b = fixture_scene::LookAt(Vector3d(-0.85, -0.05, 1.6), Vector3d(-0.12, 0.0, 0.42));
  const auto info_b = ReferenceInfo(scene_b, Vector3d::Zero(), Vector3d(1, 0, 0));

  const auto ra = fixture_scene::Render(scene_a, cam_a);
  const auto rb = fixture_scene::Render(scene_b, cam_b);
  front.Plant(Objects(ra));
  back.Plant(Objects(rb));

  auto run = [](Rig& rig, const fixture_scene::Rendering& r, const fixture_scene::Camera& cam,
                const bd::ToiletInfo& info) {
    auto result = std::make_shared<bd::ToiletStatusResultData>();
    EXPECT_TRUE(rig.detector().DoInference(Images(r), cam.q, cam.t, cam.K(), info, info,
                                           "check_all", result));
    return result->lid.angle;
  };
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(run(front, ra, cam_a, info_a), 37.0, 2.0);
    EXPECT_NEAR(run(back, rb, cam_b, info_b), 37.0, 2.0);
  }

  double angle_a[3] = {0, 0, 0};
  double angle_b[3] = {0, 0, 0};
  std::thread ta([&] {
    for (double& a : angle_a) a = run(front, ra, cam_a, info_a);
  });
  std::thread tb([&] {
    for (double& b : angle_b) b = run(back, rb, cam_b, info_b);
  });
  ta.join();
  tb.join();
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(angle_a[i], 37.0, 2.0);
    EXPECT_NEAR(angle_b[i], 37.0, 2.0);
  }
}

}  // namespace
}  // namespace road_test
