// The start point of a recorded close trajectory: the reader's cases, and the
// close handler putting it in place of the grasp reference.
#include <gtest/gtest.h>

#include "close_trajectory.h"
#include "log_capture.h"
#include "service_rig.h"
#include "toilet_pose_info.h"
#include "toilet_status_service.h"

namespace status_test {
namespace {

namespace fct = fixture_compartment_tree;

fct::TrajectoryEntry Entry(int index, std::vector<double> end_pose) {
  fct::TrajectoryEntry e;
  e.index = index;
  e.end_pose = std::move(end_pose);
  return e;
}

TEST(LoadTrajStartEndPose, CasesOfTheTrajectoryFile) {
  const std::vector<double> pose = {0.5, -0.2, 0.3, 0, 0, 0, 1};
  struct Case {
    const char* name;
    std::string task;
    std::string text;  // written as path 3 of the task; empty: no file
    std::string toilet_id;
    std::string message;  // prefix; empty: success
  };
  const std::vector<Case> cases = {
      {"index 0 not first", "close_lid",
       fct::TrajectoryText({Entry(2, {9, 9, 9}), Entry(0, pose), Entry(1, {8, 8, 8})}), "t1", ""},
      {"seat layout", "close_seat", fct::TrajectoryText({Entry(0, pose)}), "t1", ""},
      {"missing file", "close_lid", "", "t1", "traj file not found: "},
      {"no index 0", "close_lid", fct::TrajectoryText({Entry(1, pose), Entry(2, pose)}), "t1",
       "index 0 not found in pose_info"},
      {"short end_pose", "close_lid", fct::TrajectoryText({Entry(0, {0.5, -0.2})}), "t1",
       "end_pose invalid at index 0"},
      {"no pose_info", "close_lid", "other: 1\n", "t1", "pose_info empty or missing in "},
      {"not YAML", "close_lid", "pose_info: [\n", "t1", "yaml-cpp: "},
      {"text index", "close_lid", "pose_info:\n  - index: abc\n    end_pose: [1, 2, 3]\n", "t1",
       "yaml-cpp: "},
      {"text end_pose", "close_lid", "pose_info:\n  - index: 0\n    end_pose: [a, 2, 3]\n", "t1",
       "yaml-cpp: "},
      {"open task", "open_lid", "", "t1", "Unsupported task_type for trajectory: open_lid"},
      {"toilet_id leaves the root", "close_lid", "", "../x", "toilet_id refused: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fct::CompartmentTree tree;
    tree.Compartment("t1");
    std::filesystem::path path;
    if (!c.text.empty()) path = tree.WriteTrajectoryB("t1", c.task, 3, c.text);
    Eigen::Vector3d start(7, 7, 7);
    const auto [message, ok] =
        np::LoadTrajStartEndPose(tree.root().string(), c.toilet_id, c.task, 3, start);
    if (c.message.empty()) {
      EXPECT_TRUE(ok) << message;
      EXPECT_EQ(message, "");
      EXPECT_EQ(start, Eigen::Vector3d(0.5, -0.2, 0.3));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
      EXPECT_EQ(start, Eigen::Vector3d(7, 7, 7));
    }
  }
}

// The close handler hands the detector a base record whose lid_back grasp
// point is the trajectory's start point as written; without the file it
// warns and keeps the reference of the pose information.
TEST(ToiletCloseTrajectory, StartPointBecomesTheGraspReference) {
  const std::string request =
      "task_type: close_lid\ntoilet_id: t1\ntranslation: [1, 2, 3]\nrotation: [1, 0, 0, 0]\n"
      "path_id: 3";
  for (const bool with_file : {true, false}) {
    SCOPED_TRACE(with_file);
    FakeWorld world;
    if (with_file) {
      world.tree.WriteTrajectoryB("t1", "close_lid", 3,
                                  fct::TrajectoryText({Entry(0, {0.5, -0.2, 0.3, 0, 0, 0, 1})}));
    }
    bd::ToiletInfo seen_base;
    bd::ToiletInfo seen_loaded;
    const auto ports = world.Ports(
        [&](const np::DetectorImages&, const Eigen::Quaterniond&, const Eigen::Vector3d&,
            const cv::Matx33d&, const bd::ToiletInfo& loaded, const bd::ToiletInfo& base,
            const std::string&, std::shared_ptr<bd::ToiletStatusResultData>&) {
          seen_loaded = loaded;
          seen_base = base;
          return true;
        });
    records_test::LogCapture log;
    np::AnswerToiletRequest(np::kToiletCloseKind, request, world.settings, ports);

    bd::ToiletInfo expected;
    ASSERT_TRUE(np::LoadToiletPoseInfo(world.settings.toilet_info_root, "t1", expected).second);
    EXPECT_EQ(seen_loaded.lid_back.grasp_point_3d, expected.lid_back.grasp_point_3d);
    EXPECT_TRUE(seen_base.valid);
    const Eigen::Vector3d shift(1, 2, 3);
    EXPECT_EQ(seen_base.seat_back.grasp_point_3d, expected.seat_back.grasp_point_3d - shift);
    if (with_file) {
      EXPECT_EQ(seen_base.lid_back.grasp_point_3d, Eigen::Vector3d(0.5, -0.2, 0.3));
      EXPECT_TRUE(log.Contains("从轨迹文件加载起点 end_pose: [0.5000, -0.2000, 0.3000]"));
    } else {
      EXPECT_EQ(seen_base.lid_back.grasp_point_3d, expected.lid_back.grasp_point_3d - shift);
      const auto warns = log.Texts("WARN");
      ASSERT_FALSE(warns.empty());
      EXPECT_NE(warns.back().find("加载轨迹起点失败，使用默认参考点: traj file not found: "),
                std::string::npos)
          << warns.back();
    }
  }
}

}  // namespace
}  // namespace status_test
