// The detector's trajectory operations on a temporary compartment tree.
#include <gtest/gtest.h>

#include <fstream>

#include "fixture_compartment_tree/compartment_tree.h"
#include "flexlid/nearlid.h"
#include "log_capture.h"

namespace {

namespace nl = nuvexia::perception::nearlid;
using Eigen::Vector3d;

constexpr char kTrajectory[] =
    "pose_info:\n"
    "  - {index: 5, end_pose: [0.5, -0.2, 0.8, 0, 0, 0, 1]}\n"
    "  - {index: 0, end_pose: [9, 9, 9, 0, 0, 0, 1]}\n";

TEST(NearlidTrajectory, ReferencePointOfACloseLidTrajectory) {
  fixture_compartment_tree::CompartmentTree tree;
  tree.WriteTrajectoryA("c01", "cover_open/close_lid", "task_close_lid-hook-3", kTrajectory);
  nl::Nearlid detector;
  Vector3d point(7, 7, 7);
  {
    flexlid_test::LogCapture log;
    EXPECT_FALSE(detector.LoadTrajectoryReferencePoint(3, "c01", point));
    EXPECT_TRUE(log.Has("[WARN] 轨迹数据根路径未设置"));
    EXPECT_EQ(point, Vector3d(7, 7, 7));
  }
  detector.SetTrajectoryDataRoot(tree.root().string());
  detector.SetSelectedTrajectory(9, "other");  // the selection is not read
  ASSERT_TRUE(detector.LoadTrajectoryReferencePoint(3, "c01", point));
  EXPECT_EQ(point, Vector3d(0.5, -0.2, 0.8));

  struct Refused {
    const char* what;
    std::string root;
    int id;
    std::string uuid;
    const char* line;
  };
  const Refused refused[] = {
      {"no such trajectory", tree.root().string(), 4, "c01",
       "[ERROR] 轨迹加载失败: task_close_lid-hook-4 (UUID: c01)"},
      {"negative id", tree.root().string(), -1, "c01",
       "[ERROR] 轨迹加载失败: task_close_lid-hook--1 (UUID: c01)"},
      {"compartment escaping the root", tree.root().string(), 3, "../c01",
       "轨迹加载失败: task_close_lid-hook-3 (UUID: ../c01)"},
      {"root that does not exist", (tree.base() / "none").string(), 3, "c01",
       "[WARN] 轨迹数据根目录不存在"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.what);
    detector.SetTrajectoryDataRoot(c.root);
    flexlid_test::LogCapture log;
    point = Vector3d(7, 7, 7);
    EXPECT_FALSE(detector.LoadTrajectoryReferencePoint(c.id, c.uuid, point));
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
    EXPECT_EQ(point, Vector3d(7, 7, 7));
  }
}

TEST(NearlidTrajectory, StartPointOfOneFile) {
  fixture_compartment_tree::CompartmentTree tree;
  struct Case {
    const char* what;
    std::string text;  // empty: no file
    bool ok;
    const char* line;
  };
  const Case cases[] = {
      {"first entry by position", kTrajectory, true,
       "从YAML加载轨迹起始点: [0.5000, -0.2000, 0.8000]"},
      {"no file", "", false, "[ERROR] 轨迹文件不存在: "},
      {"pose_info a map", "pose_info: {a: 1}\n", false, "[ERROR] 轨迹文件格式错误: "},
      {"no pose_info", "other: 1\n", false, "[ERROR] 轨迹文件格式错误: "},
      {"empty pose_info", "pose_info: []\n", false, "[ERROR] 轨迹文件缺少end_pose: "},
      {"first entry without end_pose", "pose_info:\n  - {index: 0}\n", false,
       "[ERROR] 轨迹文件缺少end_pose: "},
      {"two numbers", "pose_info:\n  - {end_pose: [0.5, -0.2]}\n", false,
       "[ERROR] end_pose格式错误: "},
      {"end_pose not numbers", "pose_info:\n  - {end_pose: [a, b, c]}\n", false,
       "[ERROR] 加载YAML轨迹异常: "},
      {"scalar first entry", "pose_info:\n  - 3\n", false, "[ERROR] 加载YAML轨迹异常: "},
      {"syntax error", "pose_info: [\n", false, "[ERROR] 加载YAML轨迹异常: "},
  };
  nl::Nearlid detector;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (tree.base() / ("t" + std::to_string(n++) + ".yaml")).string();
    if (!c.text.empty()) std::ofstream(path) << c.text;
    flexlid_test::LogCapture log;
    Vector3d point(7, 7, 7);
    EXPECT_EQ(detector.LoadTrajectoryFromYaml(path, point), c.ok);
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
    EXPECT_EQ(point, c.ok ? Vector3d(0.5, -0.2, 0.8) : Vector3d(7, 7, 7));
  }
}

}  // namespace
