#include "segmentation/geometry/task_pose.h"

#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bm = nuvexia::perception::segmentation;
namespace bd = nuvexia::perception::segmentation;
using Eigen::Vector3d;

namespace {

bd::ToiletInfo DistinctInfo() {
  bd::ToiletInfo info;
  info.lid_front.open_angle_deg = 0;
  info.lid_back.open_angle_deg = 100;
  info.seat_front.open_angle_deg = 5;
  info.seat_back.open_angle_deg = 95;
  info.lid_front.grasp_point_3d = Vector3d(1, 0, 0);
  info.lid_back.grasp_point_3d = Vector3d(2, 0, 0);
  info.seat_front.grasp_point_3d = Vector3d(3, 0, 0);
  info.seat_back.grasp_point_3d = Vector3d(4, 0, 0);
  return info;
}

void ExpectRuntimeError(const std::function<void()>& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

}  // namespace

TEST(TaskPose, TaskAndClassTables) {
  struct Case {
    std::string task;
    int cls;
    bool match;
  };
  for (const Case& c :
       {Case{"open_lid", 0, true}, Case{"close_lid", 0, true}, Case{"open_seat", 1, true},
        Case{"close_seat", 1, true}, Case{"open_lid", 1, false}, Case{"open_seat", 0, false},
        Case{"Open_Lid", 0, false}, Case{"check_all", 0, false}, Case{"check_seat", 1, false}}) {
    EXPECT_EQ(bm::IsTaskMatchingClass(c.task, c.cls), c.match) << c.task << " " << c.cls;
  }

  const bd::ToiletInfo info = DistinctInfo();
  for (int fine = 0; fine < 4; ++fine) {
    EXPECT_EQ(bm::GetToiletPartPoseInfo(fine, info).grasp_point_3d.x(), fine + 1.0);
  }
  EXPECT_EQ(bm::GetGraspPointFromTask("open_lid", info).grasp_point_3d.x(), 2.0);  // lid_back
  EXPECT_EQ(bm::GetGraspPointFromTask("close_lid", info).grasp_point_3d.x(), 1.0);
  EXPECT_EQ(bm::GetGraspPointFromTask("open_seat", info).grasp_point_3d.x(), 4.0);
  EXPECT_EQ(bm::GetGraspPointFromTask("close_seat", info).grasp_point_3d.x(), 3.0);
  EXPECT_EQ(bm::GetFrontBackAnglesFromTask("check_lid", info), std::make_pair(0.0, 100.0));
  EXPECT_EQ(bm::GetFrontBackAnglesFromTask("open_seat", info), std::make_pair(5.0, 95.0));
  EXPECT_EQ(bm::GetFrontBackAnglesFromTask("lid_seat", info), std::make_pair(0.0, 100.0));
}

TEST(TaskPose, UnknownIdsAndTasksThrowWithTheirMessage) {
  const bd::ToiletInfo info;
  ExpectRuntimeError([&] { bm::GetToiletPartPoseInfo(4, info); },
                     "Unknown class_id in GetToiletPartPoseInfo");
  ExpectRuntimeError([&] { bm::GetToiletPartPoseInfo(-1, info); },
                     "Unknown class_id in GetToiletPartPoseInfo");
  ExpectRuntimeError([&] { bm::GetGraspPointFromTask("check_all", info); },
                     "Unknown task_type: check_all");
  ExpectRuntimeError([&] { bm::GetOptimizedAngleFromTask("xyz", info, 3.0); },
                     "Task type must contain either 'lid' or 'seat'. Got: xyz");
}

TEST(TaskPose, AngleIsClippedToTheTaskRange) {
  EXPECT_EQ(bm::ClipAngleBetweenFrontBack(50, 90, 10), 50);
  EXPECT_EQ(bm::ClipAngleBetweenFrontBack(95, 90, 10), 90);
  EXPECT_EQ(bm::ClipAngleBetweenFrontBack(-5, 10, 90), 10);
  EXPECT_EQ(bm::GetOptimizedAngleFromTask("open_lid", DistinctInfo(), 120.0), 100.0);
  EXPECT_EQ(bm::GetOptimizedAngleFromTask("close_seat", DistinctInfo(), 1.0), 5.0);
}

TEST(TaskPose, HingeAxisFromTwoReferencePlanes) {
  bd::ToiletPartPoseInfo before;
  before.axis_left_3d = Vector3d(0, 0.1, 0);
  before.axis_right_3d = Vector3d(1, 0.1, 0);
  before.grasp_point_3d = Vector3d(0.5, 1, 0);  // plane z = 0
  bd::ToiletPartPoseInfo reference;
  reference.axis_left_3d = Vector3d(0, 0, 0);
  reference.axis_right_3d = Vector3d(1, 0, 0);
  reference.grasp_point_3d = Vector3d(0.5, 0, 1);  // plane y = 0

  auto [left, right] = bm::ProjectBeforeAxisToRotationAxis(before, reference);
  EXPECT_TRUE(left.isZero(1e-12));
  EXPECT_TRUE(right.isApprox(Vector3d(1, 0, 0)));

  // Parallel planes, and a degenerate (collinear) before pose: axis unchanged.
  std::tie(left, right) = bm::ProjectBeforeAxisToRotationAxis(before, before);
  EXPECT_EQ(left, before.axis_left_3d);
  EXPECT_EQ(right, before.axis_right_3d);
  bd::ToiletPartPoseInfo line = before;
  line.grasp_point_3d = Vector3d(2, 0.1, 0);
  std::tie(left, right) = bm::ProjectBeforeAxisToRotationAxis(line, reference);
  EXPECT_EQ(left, line.axis_left_3d);
  EXPECT_EQ(right, line.axis_right_3d);
}

TEST(TaskPose, RotationAboutTheAxis) {
  const Vector3d a(0, 0, 0), b(0, 0, 1);
  auto [p, d] = bm::calculateTransformedPose({1, 0, 0}, {2, 0, 0}, a, b, 0.0);
  EXPECT_TRUE(p.isApprox(Vector3d(1, 0, 0)));
  EXPECT_TRUE(d.isApprox(Vector3d(1, 0, 0)));
  std::tie(p, d) = bm::calculateTransformedPose({1, 0, 0}, {1, 0, 0}, a, b, 90.0);
  EXPECT_TRUE(p.isApprox(Vector3d(0, 1, 0), 1e-12));
  EXPECT_TRUE(d.isApprox(Vector3d(0, 1, 0), 1e-12));
  std::tie(p, d) = bm::calculateTransformedPose({1, 0, 0}, {1, 0, 0}, a, b, -90.0);
  EXPECT_TRUE(p.isApprox(Vector3d(0, -1, 0), 1e-12));
  // The axis need not pass through the origin.
  std::tie(p, d) = bm::calculateTransformedPose({2, 1, 5}, {0, 0, 1}, {1, 1, 0}, {1, 1, 3}, 180.0);
  EXPECT_TRUE(p.isApprox(Vector3d(0, 1, 5), 1e-12));
  EXPECT_TRUE(d.isApprox(Vector3d(0, 0, 1), 1e-12));
}
