// The correction request road with a fake detector: the refusals in check
// order, the offsets, the guard, the dry run and the fallbacks.
#include <filesystem>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "correction_rig.h"
#include "flexlid/adaptive_nohandle_grasp_generator.h"
#include "log_capture.h"
#include "standin.h"

namespace {

namespace fs = std::filesystem;
using adaptive_test::CorrectionRig;
using adaptive_test::PoseYaml;
using nuvexia::perception::AdaptiveAnswer;

bool IsError(const AdaptiveAnswer& a) { return a.x.empty() && a.y.empty() && a.z.empty(); }
bool IsZero(const AdaptiveAnswer& a) {
  return a.x == std::vector<float>{0} && a.y == std::vector<float>{0} &&
         a.z == std::vector<float>{0};
}

// Every row runs on one rig in turn: a refused request leaves the service
// able to answer the next one.
TEST(AdaptiveCorrection, RefusalsInCheckOrder) {
  CorrectionRig rig;
  const std::string lid = PoseYaml("close_lid");
  struct Row {
    const char* name;
    std::function<void(CorrectionRig&)> setup;
    std::string task_type;
    int phi;
    std::string toilet_id;
    std::string error;  // ERROR text after the prefix; empty: zero form expected
    bool records;       // the background recording was started
  };
  const auto none = [](CorrectionRig&) {};
  const std::vector<Row> rows = {
      {"skip before the task and id checks", none, PoseYaml("open_lid"), -1, "", "", false},
      {"not YAML", none, "task_name: [", 90, "c01", "task_type YAML 解析失败: ", false},
      {"not YAML, even when skipped", none, "task_name: [", -1, "c01",
       "task_type YAML 解析失败: ", false},
      {"no task_name", none, "pose: {x: 0}", 90, "c01", "task_type YAML 缺少 task_name 字段",
       false},
      {"no pose, even when skipped", none, "task_name: close_lid", -1, "c01",
       "task_type YAML 缺少 pose 字段", false},
      {"pose value no number", none,
       "task_name: close_lid\npose: {x: a, y: 0, z: 0, qw: 1, qx: 0, qy: 0, qz: 0}", 90, "c01",
       "task_type YAML 解析失败: ", false},
      {"pose key missing", none, "task_name: close_lid\npose: {x: 0, y: 0, z: 0, qw: 1}", 90, "c01",
       "task_type YAML 解析失败: ", false},
      {"zero quaternion, even when skipped", none, PoseYaml("close_lid", 0.0), -1, "c01",
       "pose quaternion norm below 1e-6", false},
      {"task in other letter case", none, PoseYaml("Close_lid"), 90, "c01",
       "adaptive service only supports close_lid / close_seat, got: Close_lid", false},
      {"task with a trailing blank", none, PoseYaml("'close_lid '"), 90, "c01",
       "adaptive service only supports close_lid / close_seat, got: close_lid ", false},
      {"empty toilet_id", none, lid, 90, "", "toilet_id required", false},
      {"toilet_id leaving the root", none, lid, 90, "../x", "起始点加载失败: ", true},
      {"no colour image", [](CorrectionRig& r) { r.images.erase(r.settings.color_topic); }, lid, 90,
       "c01", "wait for color failed.", true},
      {"no depth image", [](CorrectionRig& r) { r.images.erase(r.settings.depth_topic); }, lid, 90,
       "c01", "wait for depth failed.", true},
      {"frame ids differ",
       [](CorrectionRig& r) {
         r.SetImages(cv::Mat(48, 64, CV_8UC3), cv::Mat(48, 64, CV_16UC1), "camera_color",
                     "camera_depth");
       },
       lid, 90, "c01", "depth/color frame_id mismatch: color=camera_color depth=camera_depth",
       true},
      {"no camera information",
       [](CorrectionRig& r) {
         r.SetImages(cv::Mat(48, 64, CV_8UC3), cv::Mat(48, 64, CV_16UC1), "other", "other");
       },
       lid, 90, "c01", "no camera info for frame other", true},
      {"camera pose lookup fails", [](CorrectionRig& r) { r.pose_ok = false; }, lid, 90, "c01",
       "查相机外参 TF 失败(base←arm_camera_tool_link)", true},
      {"detector fails", [](CorrectionRig& r) { r.detector.succeeds = false; }, lid, 90, "c01",
       "PCR DoInference failed.", true},
      {"detector throws", [](CorrectionRig& r) { r.detector.throws = true; }, lid, 90, "c01",
       "PCR DoInference 异常: Mask and depth size mismatch.", true},
      {"lid request seeing only labels 2 and 3",
       [](CorrectionRig& r) {
         r.detector.result.point_lists[0].clear();
         r.detector.result.point_lists[3].push_back({3, adaptive_test::Ring({0, 0, 0}, 100)});
       },
       lid, 90, "c01", "在线部件云为空(major=0)", true},
      {"missing trajectory", none, lid, 90, "c02",
       "起始点加载失败: no_handle 轨迹文件不存在: ", true},
      {"symlink loop in the tree",
       [](CorrectionRig& r) {
         r.tree.Compartment("c03");
         fs::create_symlink("traj", r.tree.root() / "c03" / "traj");
       },
       lid, 90, "c03", "起始点加载失败: ", true},
      {"throwing loader (looping data root)",
       [](CorrectionRig& r) {
         const fs::path loop = r.tree.base() / "loop";
         fs::create_symlink(loop, loop);
         r.settings.toilet_info_root = loop.string();
       },
       lid, 90, "c01", "trajectory loader 异常: ", true},
      {"fewer than 8 points",
       [](CorrectionRig& r) {
         r.detector.result.point_lists[0] = {{1, adaptive_test::Ring({0.6, 0, 0.45}, 7)}};
       },
       lid, 90, "c01", "在线自适应帧构建失败(在线云点数=7)", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CorrectionRig fresh;  // settings and ports of this row
    row.setup(fresh);
    records_test::LogCapture log;
    const AdaptiveAnswer answer = fresh.Run(row.task_type, row.phi, row.toilet_id);
    if (row.error.empty()) {
      EXPECT_TRUE(IsZero(answer));
      EXPECT_TRUE(log.Contains("[自适应修正] endpose_index=-1, 跳过修正, 返回 [0, 0, 0]"));
      EXPECT_EQ(fresh.image_waits, 0);
    } else {
      EXPECT_TRUE(IsError(answer));
      const auto errors = log.Texts("ERROR");
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors.back().rfind("[自适应修正] " + row.error, 0), 0u) << errors.back();
    }
    EXPECT_EQ(fresh.recordings, row.records ? 1 : 0);
    // The same rig still answers a good request afterwards.
    EXPECT_EQ(rig.Run(lid).x.size(), 1u);
  }
  // The raw document travels in the parse failure.
  records_test::LogCapture log;
  rig.Run("task_name: [");
  EXPECT_TRUE(log.Contains("  raw=task_name: ["));
}

// A NaN or an infinity from the request, the trajectory file or the script
// output answers zeros with a WARN naming the value, whatever the dry-run
// switch says, and never an offset; the service then answers the next request.
TEST(AdaptiveCorrection, NonFiniteNumbersAnswerZerosNeverAnOffset) {
  const auto pose = [](const char* x, const char* y, const char* z, const char* qw) {
    return fmt::format(
        "task_name: close_lid\npose: {{x: {}, y: {}, z: {}, qw: {}, qx: 0, qy: 0, qz: 0}}\n", x, y,
        z, qw);
  };
  const auto start_file = [](const char* position) {
    return [position](CorrectionRig& r) {
      r.tree.WriteTrajectoryA("c01", "cover_open/close_lid", "task_close_lid-hook-3",
                              std::string("pose_info:\n  - index: 0\nextra:\n"
                                          "  grasp_source_metadata:\n    position: ") +
                                  position + "\n");
    };
  };
  const auto script_target = [](double x, double y) {
    return [x, y](CorrectionRig& r) {
      r.script = [x, y](Eigen::Vector3d& target) {
        target = {x, y, 0.4};
        return true;
      };
    };
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const auto none = [](CorrectionRig&) {};
  const struct {
    const char* name;
    std::string task_type;
    std::function<void(CorrectionRig&)> setup;
    const char* warning;
  } rows[] = {
      {"request x NaN", pose(".nan", "0", "0", "1"), none,
       "pose x, y, z is not finite: [nan, 0, 0]"},
      {"request y infinite", pose("0", ".inf", "0", "1"), none,
       "pose x, y, z is not finite: [0, inf, 0]"},
      {"request z minus infinite", pose("0", "0", "-.inf", "1"), none,
       "pose x, y, z is not finite: [0, 0, -inf]"},
      {"request qw NaN", pose("0", "0", "0", ".nan"), none, "pose qw is not finite: nan"},
      {"start point NaN", PoseYaml("close_lid"), start_file("[0.6, .nan, 0.4]"),
       "extra/grasp_source_metadata/position is not finite: [0.6, nan, 0.4]"},
      {"start point infinite", PoseYaml("close_lid"), start_file("[.inf, 0.2, 0.4]"),
       "extra/grasp_source_metadata/position is not finite: [inf, 0.2, 0.4]"},
      {"script target NaN", PoseYaml("close_lid"), script_target(nan, 0.2),
       "grasp_points[0].position is not finite: [nan, 0.2, 0.4]"},
      {"script target infinite", PoseYaml("close_lid"), script_target(0.6, -inf),
       "grasp_points[0].position is not finite: [0.6, -inf, 0.4]"},
  };
  CorrectionRig rig;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CorrectionRig fresh;
    fresh.settings.dry_run = false;
    row.setup(fresh);
    records_test::LogCapture log;
    EXPECT_TRUE(IsZero(fresh.Run(row.task_type)));
    const auto warnings = log.Texts("WARN");
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back(),
              std::string("[自适应修正] ") + row.warning + "  → 返回 [0,0,0] 保护");
    EXPECT_TRUE(log.Texts("ERROR").empty());
    EXPECT_FALSE(log.Contains("✅ 完成"));
    EXPECT_EQ(rig.Run(PoseYaml("close_lid")).x.size(), 1u);
  }
}

TEST(AdaptiveCorrection, OffsetIsScriptTargetMinusStartWithTheGuardAtFiftyMillimetres) {
  CorrectionRig rig;
  // Start at the origin of x and y, so the offsets are the targets exactly.
  rig.lid_start = {0.0, 0.0, 0.4};
  rig.tree.WriteTrajectoryA("c01", "cover_open/close_lid", "task_close_lid-hook-3",
                            adaptive_test::TrajectoryText(rig.lid_start));
  const struct {
    double dx, dy;
    bool passes;
  } cases[] = {
      {0.012, -0.034, true}, {0.05, -0.05, true}, {0.0501, 0.0, false}, {0.0, -0.0501, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dx);
    rig.script = [&c](Eigen::Vector3d& target) {
      target = {c.dx, c.dy, 0.9};  // the height is taken from the start point
      return true;
    };
    records_test::LogCapture log;
    const AdaptiveAnswer answer = rig.Run(PoseYaml("close_lid"));
    if (c.passes) {
      ASSERT_EQ(answer.x.size(), 1u);
      EXPECT_FLOAT_EQ(answer.x[0], float(c.dx));
      EXPECT_FLOAT_EQ(answer.y[0], float(c.dy));
      EXPECT_EQ(answer.z, std::vector<float>{0});
      EXPECT_TRUE(log.Contains("目标点(raw,python)"));
    } else {
      EXPECT_TRUE(IsZero(answer));
      const auto warnings = log.Texts("WARN");
      ASSERT_FALSE(warnings.empty());
      EXPECT_NE(warnings.back().find("修正量异常(超过 50mm)!"), std::string::npos);
      EXPECT_NE(warnings.back().find(c.dx > 0 ? "dx=50.1mm" : "dy=-50.1mm"), std::string::npos);
    }
  }
}

TEST(AdaptiveCorrection, OwnPlacementWhenTheScriptFailsOrHasNoWorkFolder) {
  CorrectionRig rig;
  rig.settings.dry_run = false;
  // A record root that is a file: the script's work folder cannot be made.
  adaptive_test::WriteFile(rig.tree.base() / "blocked", "file");
  for (const fs::path& root : {rig.tree.base() / "records", rig.tree.base() / "blocked"}) {
    SCOPED_TRACE(root.string());
    rig.settings.record_root = root;
    rig.script_calls = 0;
    records_test::LogCapture log;
    const AdaptiveAnswer answer = rig.Run(PoseYaml("close_lid"), 90);
    ASSERT_EQ(answer.x.size(), 1u);
    // Own placement at 90 degrees: the lid ring's centre + e2 * (inner + 0.98 (outer - inner)).
    const auto frame =
        nuvexia::perception::adaptive::build(rig.detector.result.point_lists[0][0].points);
    const Eigen::Vector3d target =
        nuvexia::perception::adaptive::place_target(frame, 3.141592653589793 / 2, 0.98);
    EXPECT_NEAR(answer.x[0], target.x() - rig.lid_start.x(), 1e-6);
    EXPECT_NEAR(answer.y[0], target.y() - rig.lid_start.y(), 1e-6);
    EXPECT_TRUE(log.Contains("目标点(raw,cpp-fallback)"));
    EXPECT_EQ(rig.script_calls, root.filename() == "records" ? 1 : 0);
  }
}

TEST(AdaptiveCorrection, SeatTakesLabelsTwoAndThreeAndItsOwnTrajectory) {
  CorrectionRig rig;
  rig.script = [](Eigen::Vector3d& target) {
    target = {0.61, 0.16, 0.0};
    return true;
  };
  records_test::LogCapture log;
  const AdaptiveAnswer answer = rig.Run(PoseYaml("close_seat"));
  ASSERT_EQ(answer.x.size(), 1u);
  EXPECT_NEAR(answer.x[0], 0.01, 1e-6);
  EXPECT_NEAR(answer.y[0], 0.01, 1e-6);
  EXPECT_TRUE(log.Contains("加载轨迹 id=task_close_seat-hook-3"));
  EXPECT_TRUE(log.Contains("在线部件云共 2000 个点"));
  EXPECT_TRUE(log.Contains("group[2] label=2 pts=2000 in_major=true"));
}

TEST(AdaptiveCorrection, DryRunAnswersZerosAndRecordsTheOffset) {
  CorrectionRig rig;
  rig.settings.dry_run = true;
  rig.settings.save_raw = true;
  rig.script = [&rig](Eigen::Vector3d& target) {
    target = rig.lid_start + Eigen::Vector3d(0.02, -0.01, 0.0);
    return true;
  };
  records_test::LogCapture log;
  EXPECT_TRUE(IsZero(rig.Run(PoseYaml("close_lid"))));
  EXPECT_TRUE(log.Contains("🔶 DRY-RUN 模式  计算量=[20.0mm, -10.0mm, 0mm]"));
  std::vector<fs::path> metas;
  for (const auto& e : fs::recursive_directory_iterator(rig.settings.record_root)) {
    if (e.path().filename() == "correction_meta.yaml") metas.push_back(e.path());
  }
  ASSERT_EQ(metas.size(), 1u);
  const YAML::Node meta = YAML::LoadFile(metas[0].string());
  EXPECT_NEAR(meta["offset_mm"][0].as<double>(), 20.0, 1e-6);
  EXPECT_NEAR(meta["offset_mm"][1].as<double>(), -10.0, 1e-6);
  EXPECT_FALSE(meta["abnormal"].as<bool>());
  EXPECT_EQ(meta["trajectory_id"].as<std::string>(), "task_close_lid-hook-3");
}

TEST(AdaptiveCorrection, FailingRecordLeavesTheAnswer) {
  CorrectionRig rig;
  rig.settings.save_visualization = true;
  rig.detector.result.label_masks[0] = cv::Mat(10, 10, CV_8UC1, cv::Scalar(255));  // wrong size
  rig.script = [&rig](Eigen::Vector3d& target) {
    target = rig.lid_start + Eigen::Vector3d(0.01, 0.0, 0.0);
    return true;
  };
  records_test::LogCapture log;
  const AdaptiveAnswer answer = rig.Run(PoseYaml("close_lid"));
  ASSERT_EQ(answer.x.size(), 1u);
  EXPECT_NEAR(answer.x[0], 0.01, 1e-6);
  EXPECT_TRUE(log.Contains("[自适应修正] 落盘失败(不影响主流程): "));
}

TEST(AdaptiveCorrection, RequestPoseCarriesTheStartIntoTheArmBase) {
  // Arm base at (1, 2, 0) turned 90 degrees about z: a world point p lies at
  // R^-1 (p - t) in the base; the quaternion is given unnormalised (x2).
  CorrectionRig rig;
  rig.lid_start = {1.0, 2.6, 0.4};  // 0.6 m along world +y = base +x
  rig.tree.WriteTrajectoryA("c01", "cover_open/close_lid", "task_close_lid-hook-3",
                            adaptive_test::TrajectoryText(rig.lid_start));
  rig.script = [](Eigen::Vector3d& target) {
    target = {0.6, 0.0, 0.0};
    return true;
  };
  const double h = std::sqrt(0.5) * 2;
  const std::string pose = fmt::format(
      "task_name: close_lid\npose: {{x: 1, y: 2, z: 0, qw: {}, qx: 0, qy: 0, qz: {}}}\n", h, h);
  const AdaptiveAnswer answer = rig.Run(pose);
  ASSERT_EQ(answer.x.size(), 1u);
  EXPECT_NEAR(answer.x[0], 0.0, 1e-6);
  EXPECT_NEAR(answer.y[0], 0.0, 1e-6);
}

}  // namespace
