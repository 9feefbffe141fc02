// The toilet and the close-range detector in one process, called in turn:
// each orients by its own reference axes.
#include <gtest/gtest.h>

#include "bowlmask/reference_axes.h"
#include "flexlid/nearlid.h"
#include "nearlid_rig.h"
#include "road_fixture.h"

namespace {

using Eigen::Vector3d;

TEST(TwoDetectors, EachKeepsItsOwnAxes) {
  ASSERT_NE(&nuvexia::perception::bowlmask::kUpAxis, &nearlid_test::nl::kUpAxis);
  ASSERT_NE(&nuvexia::perception::bowlmask::kInAxis, &nearlid_test::nl::kInAxis);

  road_test::Rig toilet_rig(1420, road_test::kPostProcess);
  ASSERT_TRUE(toilet_rig.detector().Init(toilet_rig.config()));
  nearlid_test::Rig close_rig(1421);
  nearlid_test::nl::Nearlid close_range;
  ASSERT_TRUE(close_range.Init(close_rig.config()));

  const fixture_scene::Scene scene = fixture_scene::StandardToilet(100.0, 0.0);
  const fixture_scene::Camera camera = road_test::FrontCamera();
  const fixture_scene::Rendering r = fixture_scene::Render(scene, camera);
  const auto toilet_info = road_test::ReferenceInfo(scene, Vector3d::Zero());  // in (-1, 0, 0)
  nearlid_test::nd::ToiletInfo close_info;
  close_info.toilet_pose.in_axis = Vector3d(0, -1, 0);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto close_result = std::make_shared<nearlid_test::nd::NearlidStatusResultData>();
    ASSERT_TRUE(close_rig.Detect(close_range, r, camera, close_result, close_info));
    auto toilet_result = std::make_shared<road_test::bd::ToiletStatusResultData>();
    ASSERT_TRUE(
        toilet_rig.DetectRendered(r, camera, toilet_info, toilet_info, "check_all", toilet_result));
    EXPECT_NEAR(toilet_result->lid.angle, 100.0, 3.0);  // measured against its own axes

    EXPECT_EQ(nearlid_test::nl::kInAxis, Vector3d(0, -1, 0));
    EXPECT_EQ(nuvexia::perception::bowlmask::kInAxis, Vector3d(-1, 0, 0));
    // A vertical normal along y faces each library's own inward axis.
    EXPECT_EQ(nearlid_test::nl::AdjustNormalDirection(Vector3d(0, 1, 0)), Vector3d(0, -1, 0));
    EXPECT_EQ(nuvexia::perception::bowlmask::AdjustNormalDirection(Vector3d(1, 0, 0)),
              Vector3d(-1, 0, 0));
    EXPECT_EQ(nuvexia::perception::bowlmask::AdjustNormalDirection(Vector3d(0, 1, 0)),
              Vector3d(0, 1, 0));
  }
}

}  // namespace
