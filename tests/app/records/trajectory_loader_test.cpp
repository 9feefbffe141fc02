#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture_compartment_tree/compartment_tree.h"
#include "fixture_compartment_tree/tree_texts.h"
#include "flexlid/offline_trajectory_loader.h"
#include "log_capture.h"
#include "toilet_pose_info.h"

namespace {

namespace fs = std::filesystem;
using fixture_compartment_tree::CompartmentTree;
using fixture_compartment_tree::ExtraText;
using fixture_compartment_tree::ExtraVariant;
using fixture_compartment_tree::TrajectoryEntry;
using fixture_compartment_tree::TrajectoryText;
using nuvexia::perception::nearlid::NoHandleGraspSource;
using nuvexia::perception::nearlid::OfflineTrajectoryLoader;
using nuvexia::perception::nearlid::TrajectoryData;
using nuvexia::perception::nearlid::TrajectoryPoint;

bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& line : lines) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(TrajectoryLoaderTest, PathsFollowFromTheIds) {
  struct Row {
    std::string trajectory_id;
    std::string state_and_task;  // where the file is written
  };
  const Row rows[] = {
      {"task_close_seat-hook-2", "open/close_seat"},
      {"task_open_lid-hook-1", "close/open_lid"},
      {"task_close_lid-hook-0", "cover_open/close_lid"},
      {"close_seat-x", "open/close_seat"},
      {"hook7", "cover_open/hook7"},
      {"task_", "cover_open"},
  };
  CompartmentTree tree;
  double x = 0.0;
  for (const Row& row : rows) {
    x += 1.0;
    const fs::path written = tree.WriteTrajectoryA(
        "c01", row.state_and_task, row.trajectory_id,
        TrajectoryText({{0, {x, 2, 3, 0, 0, 0, 1}}}, ExtraText(ExtraVariant::kFull)));
    const OfflineTrajectoryLoader loader(tree.root().string());
    const TrajectoryData data = loader.load_trajectory("c01", row.trajectory_id);
    ASSERT_EQ(data.points.size(), 1u) << row.trajectory_id;
    EXPECT_EQ(data.points[0].end_position, Eigen::Vector3d(x, 2, 3)) << row.trajectory_id;
    EXPECT_EQ(data.points[0].end_orientation.coeffs(), Eigen::Vector4d(0, 0, 0, 1));
    EXPECT_EQ(data.trajectory_id, row.trajectory_id);
    EXPECT_EQ(data.compartment_uuid, "c01");
    const NoHandleGraspSource source = loader.load_no_handle_grasp_source("c01", row.trajectory_id);
    EXPECT_TRUE(source.ok) << row.trajectory_id << ": " << source.message;
    EXPECT_EQ(fs::path(source.traj_yaml_path), fs::canonical(written)) << row.trajectory_id;
  }
}

TEST(TrajectoryLoaderTest, RefusedIdsOpenNothing) {
  CompartmentTree tree;
  const std::string text =
      TrajectoryText({{0, {1, 2, 3, 0, 0, 0, 1}}}, ExtraText(ExtraVariant::kFull));
  tree.WriteFile("outside/traj/cover_open/close_lid/task_close_lid-hook-0.yaml", text);
  tree.WriteTrajectoryA("c01", "cover_open/close_lid", "task_close_lid-hook-0", text);
  const fs::path escape = tree.Link("escape", tree.outside());
  const std::string root = fs::canonical(tree.root()).string();
  struct Row {
    std::string compartment;
    std::string trajectory_id;
    std::string reason;
  };
  const Row rows[] = {
      {"../outside", "task_close_lid-hook-0",
       "compartment id '../outside' holds '/' but is not an absolute path"},
      {tree.outside().string(), "task_close_lid-hook-0",
       "compartment id '" + tree.outside().string() + "' lies outside the root '" + root + "'"},
      {"escape", "task_close_lid-hook-0",
       "compartment id 'escape' leads outside the root '" + root + "' through a link"},
      {"c01", "../../../outside/traj/cover_open/close_lid/task_close_lid-hook-0",
       "trajectory id '../../../outside/traj/cover_open/close_lid/task_close_lid-hook-0' is not a "
       "plain name"},
      {"", "task_close_lid-hook-0", "compartment id is empty"},
  };
  const OfflineTrajectoryLoader loader(tree.root().string());
  for (const Row& row : rows) {
    records_test::LogCapture log;
    EXPECT_TRUE(loader.load_trajectory(row.compartment, row.trajectory_id).points.empty());
    EXPECT_EQ(log.Texts("WARN"), std::vector<std::string>{"轨迹文件不存在: " + row.reason});
    const NoHandleGraspSource source =
        loader.load_no_handle_grasp_source(row.compartment, row.trajectory_id);
    EXPECT_FALSE(source.ok);
    EXPECT_EQ(source.message,
              "no_handle 轨迹文件不存在: " + row.compartment + "/" + row.trajectory_id);
    EXPECT_EQ(source.traj_yaml_path, "");
    EXPECT_TRUE(log.Contains(row.reason));
    EXPECT_FALSE(log.Contains("成功")) << row.compartment << " loaded a file";
  }
}

TEST(TrajectoryLoaderTest, NamedFoldersReplaceTheIdsFolders) {
  using nuvexia::perception::nearlid::TrajectoryFolders;
  const TrajectoryFolders fixed{"cover_open", "close_lid"};
  CompartmentTree tree;
  // Each id also has a file where its own folders lead, with another x.
  for (const char* id : {"task_close_seat-hook-1", "task_open_lid-hook-2", "hook7"}) {
    tree.WriteTrajectoryA("c01", "cover_open/close_lid", id,
                          TrajectoryText({{0, {1, 2, 3, 0, 0, 0, 1}}}));
  }
  tree.WriteTrajectoryA("c01", "open/close_seat", "task_close_seat-hook-1",
                        TrajectoryText({{0, {9, 2, 3, 0, 0, 0, 1}}}));
  tree.WriteTrajectoryA("c01", "close/open_lid", "task_open_lid-hook-2",
                        TrajectoryText({{0, {9, 2, 3, 0, 0, 0, 1}}}));
  const OfflineTrajectoryLoader loader(tree.root().string());
  for (const char* id : {"task_close_seat-hook-1", "task_open_lid-hook-2", "hook7"}) {
    const TrajectoryData data = loader.load_trajectory("c01", id, fixed);
    ASSERT_EQ(data.points.size(), 1u) << id;
    EXPECT_EQ(data.points[0].end_position.x(), 1.0) << id;
  }
  // Without named folders the id's own rule still holds.
  EXPECT_EQ(loader.load_trajectory("c01", "task_close_seat-hook-1").points.at(0).end_position.x(),
            9.0);

  tree.WriteFile("outside/traj/cover_open/close_lid/task_close_lid-hook-0.yaml",
                 TrajectoryText({{0, {1, 2, 3, 0, 0, 0, 1}}}));
  struct Row {
    std::string compartment;
    std::string trajectory_id;
    TrajectoryFolders folders;
    std::string reason;
  };
  const Row rows[] = {
      {"c01", "hook7", {"..", "close_lid"}, "trajectory folder '..' is not a plain name"},
      {"c01", "hook7", {"cover_open", "."}, "trajectory folder '.' is not a plain name"},
      {"c01", "hook7", {"", "close_lid"}, "trajectory folder '' is not a plain name"},
      {"c01",
       "hook7",
       {"cover_open/close_lid", "x"},
       "trajectory folder 'cover_open/close_lid' is not a plain name"},
      {"c01", "../../../outside/traj/cover_open/close_lid/task_close_lid-hook-0", fixed,
       "trajectory id '../../../outside/traj/cover_open/close_lid/task_close_lid-hook-0' is not a "
       "plain name"},
      {"../outside", "task_close_lid-hook-0", fixed,
       "compartment id '../outside' holds '/' but is not an absolute path"},
  };
  for (const Row& row : rows) {
    records_test::LogCapture log;
    EXPECT_TRUE(
        loader.load_trajectory(row.compartment, row.trajectory_id, row.folders).points.empty());
    EXPECT_EQ(log.Texts("WARN"), std::vector<std::string>{"轨迹文件不存在: " + row.reason});
  }
}

TEST(TrajectoryLoaderTest, EntryTable) {
  struct Row {
    const char* name;
    std::string pose_info;  // text after "pose_info:"
    std::size_t points;
    std::string warn;  // a WARN line that must start with this, or empty for none
  };
  const Row rows[] = {
      {"six numbers", " [{index: 0, end_pose: [1, 2, 3, 0, 0, 0]}]", 1, ""},
      {"end_pose text", " [{index: 4, end_pose: abc, linear_velocity: 0.5}]", 1,
       "解析 end_pose 失败: "},
      {"a map", " {index: 0}", 0, "pose_info 不是数组"},
      {"a null", " ~", 0, "pose_info 不是数组"},
      {"scalar entry", " [{index: 0}, 5, {index: 2}]", 2, "解析第 1 个点失败: "},
      {"null and sequence entries", " [~, [1, 2]]", 2, ""},
  };
  for (const Row& row : rows) {
    CompartmentTree tree;
    tree.WriteTrajectoryA("c01", "cover_open/close_lid", "task_close_lid-hook-1",
                          "pose_info:" + row.pose_info + "\n");
    records_test::LogCapture log;
    const TrajectoryData data = OfflineTrajectoryLoader(tree.root().string())
                                    .load_trajectory("c01", "task_close_lid-hook-1");
    ASSERT_EQ(data.points.size(), row.points) << row.name;
    const auto warns = log.Texts("WARN");
    if (row.warn.empty()) {
      EXPECT_TRUE(warns.empty()) << row.name;
    } else {
      EXPECT_TRUE(HasPrefix(warns, row.warn)) << row.name;
    }
    if (row.points == 0) {
      EXPECT_TRUE(HasPrefix(warns, "轨迹文件为空: task_close_lid-hook-1")) << row.name;
    }
    for (const TrajectoryPoint& point : data.points) {
      EXPECT_EQ(point.end_position, Eigen::Vector3d::Zero()) << row.name;
      EXPECT_TRUE(point.end_orientation.coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs()));
    }
  }
}

TEST(TrajectoryLoaderTest, FieldConversions) {
  CompartmentTree tree;
  tree.WriteTrajectoryA("c01", "open/close_seat", "task_close_seat-hook-2",
                        "pose_info:\n"
                        "  - {index: abc, block_name: ~, end_pose: [1, 2, 3, 0, 0, 0.6, 0.8, 9],\n"
                        "     force_flag: yes, force_vector: [1, 2], linear_velocity: .inf}\n"
                        "  - {index: 7, block_name: grasp, force_vector: [1, 2, 3, 4]}\n"
                        "  - {force_vector: [1, x, 3], force_flag: maybe}\n");
  records_test::LogCapture log;
  const TrajectoryData data = OfflineTrajectoryLoader(tree.root().string())
                                  .load_trajectory("c01", "task_close_seat-hook-2");
  ASSERT_EQ(data.points.size(), 3u);
  const TrajectoryPoint& a = data.points[0];
  EXPECT_EQ(a.index, -1);
  EXPECT_EQ(a.block_name, "null");
  EXPECT_EQ(a.end_position, Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(a.end_orientation.coeffs(), Eigen::Vector4d(0, 0, 0.6, 0.8));  // x y z w
  EXPECT_TRUE(a.force_flag);
  EXPECT_EQ(a.force_vector, Eigen::Vector3d::Zero());
  EXPECT_TRUE(std::isinf(a.linear_velocity));
  EXPECT_EQ(data.points[1].index, 7);
  EXPECT_EQ(data.points[1].block_name, "grasp");
  EXPECT_EQ(data.points[1].force_vector, Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(data.points[2].block_name, "unknown");
  EXPECT_EQ(data.points[2].force_vector, Eigen::Vector3d::Zero());
  EXPECT_FALSE(data.points[2].force_flag);
  EXPECT_EQ(&data.get_start_point(), &data.points[0]);
  EXPECT_TRUE(log.Contains("✅ 成功加载轨迹: task_close_seat-hook-2 (3 个点)"));
}

TEST(TrajectoryLoaderTest, FileFailuresGiveAnEmptyTrajectory) {
  struct Row {
    const char* name;
    std::string text;  // empty: no file
    std::string level;
    std::string line_prefix;  // "<path>" stands for the file path
  };
  const Row rows[] = {
      {"missing", "", "WARN", "轨迹文件不存在: <path>"},
      {"no pose_info", "extra: {}\n", "WARN", "轨迹文件缺少 pose_info 字段: <path>"},
      {"syntax error", "pose_info: [1, 2\n", "ERROR", "YAML解析失败 - <path>: "},
  };
  for (const Row& row : rows) {
    CompartmentTree tree;
    tree.Compartment("c01");
    const fs::path path =
        fs::canonical(tree.root()) / "c01/traj/cover_open/close_lid/task_close_lid-hook-1.yaml";
    if (!row.text.empty()) {
      tree.WriteTrajectoryA("c01", "cover_open/close_lid", "task_close_lid-hook-1", row.text);
    }
    records_test::LogCapture log;
    const TrajectoryData data = OfflineTrajectoryLoader(tree.root().string())
                                    .load_trajectory("c01", "task_close_lid-hook-1");
    EXPECT_TRUE(data.points.empty()) << row.name;
    std::string prefix = row.line_prefix;
    prefix.replace(prefix.find("<path>"), 6, path.string());
    EXPECT_TRUE(HasPrefix(log.Texts(row.level), prefix)) << row.name;
    const TrajectoryPoint& start = data.get_start_point();
    EXPECT_EQ(start.index, -1);
    EXPECT_EQ(start.block_name, "unknown");
    EXPECT_EQ(start.end_position, Eigen::Vector3d::Zero());
    EXPECT_EQ(&start, &TrajectoryData().get_start_point());
  }
}

TEST(TrajectoryLoaderTest, NoHandleGraspSourceTable) {
  struct Row {
    const char* name;
    std::string extra;  // "none": no file at all
    bool ok;
    std::string message_prefix;  // "<path>" stands for the file path
  };
  const Row rows[] = {
      {"full", ExtraText(ExtraVariant::kFull), true, ""},
      {"long position", ExtraText(ExtraVariant::kLongPosition), true, ""},
      {"text theta num", ExtraText(ExtraVariant::kTextThetaNum), true, ""},
      {"index inside metadata", ExtraText(ExtraVariant::kIndexInsideMetadata), true, ""},
      {"short position", ExtraText(ExtraVariant::kShortPosition), false,
       "grasp_source_metadata/position 长度不足 3"},
      {"scalar position", ExtraText(ExtraVariant::kScalarPosition), false, "YAML 解析异常: "},
      {"no position", ExtraText(ExtraVariant::kNoPosition), false,
       "缺少 extra/grasp_source_metadata/position: <path>"},
      {"no extra", "", false, "缺少 extra/grasp_source_metadata/position: <path>"},
      {"extra a scalar", "extra: 5\n", false, "YAML 解析异常: "},
      {"syntax error", "extra: [\n", false, "YAML 解析异常: "},
      {"no file", "none", false, "no_handle 轨迹文件不存在: <path>"},
  };
  for (const Row& row : rows) {
    CompartmentTree tree;
    tree.Compartment("c01");
    const fs::path path =
        fs::canonical(tree.root()) / "c01/traj/cover_open/close_lid/task_close_lid-hook-0.yaml";
    if (row.extra != "none") {
      tree.WriteTrajectoryA("c01", "cover_open/close_lid", "task_close_lid-hook-0",
                            TrajectoryText({TrajectoryEntry{}}, row.extra));
    }
    const NoHandleGraspSource source =
        OfflineTrajectoryLoader(tree.root().string())
            .load_no_handle_grasp_source("c01", "task_close_lid-hook-0");
    EXPECT_EQ(source.ok, row.ok) << row.name << ": " << source.message;
    EXPECT_EQ(source.traj_yaml_path, path.string()) << row.name;
    std::string prefix = row.message_prefix;
    if (prefix.find("<path>") != std::string::npos) {
      prefix.replace(prefix.find("<path>"), 6, path.string());
      EXPECT_EQ(source.message, prefix) << row.name;
    } else {
      EXPECT_EQ(source.message.rfind(prefix, 0), 0u) << row.name << ": " << source.message;
    }
    if (!row.ok) continue;
    EXPECT_EQ(source.position, Eigen::Vector3d(0.5, -0.25, 0.75)) << row.name;
  }

  // Values of the metadata, and the defaults of what is missing or unreadable.
  CompartmentTree tree;
  const OfflineTrajectoryLoader loader(tree.root().string());
  auto read = [&](ExtraVariant variant) {
    tree.WriteTrajectoryA("c01", "cover_open/close_lid", "task_close_lid-hook-0",
                          TrajectoryText({TrajectoryEntry{}}, ExtraText(variant)));
    return loader.load_no_handle_grasp_source("c01", "task_close_lid-hook-0");
  };
  const NoHandleGraspSource full = read(ExtraVariant::kFull);
  EXPECT_EQ(full.angle_deg, 12.5);
  EXPECT_EQ(full.source_theta_index, 7);
  EXPECT_EQ(full.source_theta_num, 180);
  EXPECT_EQ(full.inner_radius, 0.1);
  EXPECT_EQ(full.outer_radius, 0.2);
  EXPECT_EQ(full.radius, 0.15);
  EXPECT_EQ(full.grasp_candidate_count, 4);
  EXPECT_EQ(full.grasp_candidate_index, 2);
  const NoHandleGraspSource text_num = read(ExtraVariant::kTextThetaNum);
  EXPECT_EQ(text_num.source_theta_num, 360);
  EXPECT_EQ(text_num.grasp_candidate_count, 0);
  EXPECT_EQ(read(ExtraVariant::kIndexInsideMetadata).grasp_candidate_index, 0);
}

TEST(TrajectoryLoaderTest, LinkLoopRaisesInTheLoaderAndFailsTheOtherReaders) {
  CompartmentTree tree;
  tree.WritePoseInfo("c01", "all_open", fixture_compartment_tree::FullPoseInfoText(1.0));
  tree.Link("c01/traj", tree.root() / "c01/traj");  // a link to itself
  tree.Link("c01/cover_open", tree.root() / "c01/cover_open");
  const OfflineTrajectoryLoader loader(tree.root().string());
  EXPECT_THROW(loader.load_trajectory("c01", "task_close_lid-hook-1"), fs::filesystem_error);

  NoHandleGraspSource source;
  ASSERT_NO_THROW(source = loader.load_no_handle_grasp_source("c01", "task_close_lid-hook-1"));
  EXPECT_FALSE(source.ok);
  EXPECT_EQ(source.message.rfind("no_handle 轨迹文件无法访问: ", 0), 0u) << source.message;
  EXPECT_NE(source.message.find("symbolic links"), std::string::npos) << source.message;

  nuvexia::perception::ToiletInfo info;
  const auto [message, ok] =
      nuvexia::perception::LoadToiletPoseInfo(tree.root().string(), "c01", info);
  EXPECT_FALSE(ok);
  EXPECT_NE(message.find("symbolic links"), std::string::npos) << message;
}

TEST(TrajectoryLoaderTest, MissingRootIsOnlyWarned) {
  records_test::LogCapture log;
  const OfflineTrajectoryLoader loader("/nonexistent/trajectory/root");
  EXPECT_EQ(log.Texts("WARN"),
            std::vector<std::string>{"轨迹数据根目录不存在: /nonexistent/trajectory/root"});
  EXPECT_TRUE(loader.load_trajectory("c01", "task_close_lid-hook-1").points.empty());
}

}  // namespace
