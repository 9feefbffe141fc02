// The bag recorder and the grasp script of the correction service, run as
// stand-in programs on a temporary PATH.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adaptive_outside_programs.h"
#include "log_capture.h"
#include "non_finite_value.h"
#include "standin.h"

namespace {

namespace fs = std::filesystem;
using namespace adaptive_test;
using nuvexia::perception::InvokePythonGraspScript;
using nuvexia::perception::LiveRecorderCount;
using nuvexia::perception::RosbagRecordArguments;
using nuvexia::perception::StartBackgroundRosbagRecord;

TEST(RosbagRecord, ArgumentListFollowsTheTopics) {
  using V = std::vector<std::string>;
  const V head{"bag", "record", "--max-duration", "5", "-o", "/r/out"};
  const V tail{"/tf", "/tf_static", "--regex", "/perception/.*"};
  const struct {
    const char* color;
    const char* depth;
    V topics;
  } cases[] = {
      {"/camera/color/image_raw",
       "/camera/depth/image_raw",
       {"/camera/color/image_raw", "/camera/depth/image_raw", "/camera/color/camera_info"}},
      {"/image", "/depth", {"/image", "/depth", "/camera_info"}},
      {"xxx", "xxx", {"xxx", "xxx", "xxx"}},  // no "/": the topic itself, listed twice
      {"/image", "", {"/image", "/camera_info"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.color);
    V expected = head;
    expected.insert(expected.end(), c.topics.begin(), c.topics.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(RosbagRecordArguments("/r/out", c.color, c.depth), expected);
  }
}

// The recorder runs until the test opens its gate: the start returned while
// it still ran.
TEST(RosbagRecord, StartsDetachedAndIsReaped) {
  StandIns standins;
  standins.Program("ros2", SaveArguments("ros2_args") + "\n" + WaitForGate());
  const fs::path root = standins.root() / "records";

  StartBackgroundRosbagRecord(root.string(), "/camera/color/image_raw", "/camera/depth/image_raw");
  EXPECT_EQ(LiveRecorderCount(), 1);

  ASSERT_TRUE(WaitFor([&] { return fs::exists(standins.root() / "ros2_args"); }));
  const std::vector<std::string> args = Lines(ReadFile(standins.root() / "ros2_args"));
  ASSERT_EQ(args.size(), 13u);
  const fs::path out = args[5];
  EXPECT_EQ(out.parent_path().parent_path(), root);  // root / date / time
  EXPECT_TRUE(fs::is_directory(out.parent_path()));
  EXPECT_EQ(args[8], "/camera/color/camera_info");

  Open(standins.root());
  ASSERT_TRUE(WaitFor([] { return LiveRecorderCount() == 0; }));
  EXPECT_TRUE(WaitFor([] { return ZombieChildren() == 0; }));
}

TEST(RosbagRecord, AtMostEightAliveEachInItsOwnFolder) {
  StandIns standins;
  standins.Program("ros2", SaveArguments("ros2_args.$$") + "\n" + WaitForGate());
  const fs::path root = standins.root() / "records";
  records_test::LogCapture log;
  for (int i = 0; i < 9; ++i) StartBackgroundRosbagRecord(root.string(), "/c/image", "/d/image");
  EXPECT_EQ(LiveRecorderCount(), 8);
  EXPECT_TRUE(log.Contains("跳过本次录制"));
  EXPECT_EQ(log.Texts("INFO").size(), 9u);  // the start line follows every attempt

  std::vector<std::string> outs;
  ASSERT_TRUE(WaitFor([&] {
    outs.clear();
    for (const auto& entry : fs::directory_iterator(standins.root())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("ros2_args.", 0) == 0 && name.find(".part") == std::string::npos) {
        outs.push_back(Lines(ReadFile(entry.path()))[5]);
      }
    }
    return outs.size() == 8;
  }));
  std::sort(outs.begin(), outs.end());
  EXPECT_EQ(std::unique(outs.begin(), outs.end()), outs.end());

  Open(standins.root());
  ASSERT_TRUE(WaitFor([] { return LiveRecorderCount() == 0; }));
  EXPECT_TRUE(WaitFor([] { return ZombieChildren() == 0; }));
}

TEST(RosbagRecord, UncreatableDateFolderStartsNothing) {
  StandIns standins;
  standins.Program("ros2", SaveArguments("ros2_args"));
  const fs::path root = standins.root() / "a_file";
  WriteFile(root, "not a folder");
  records_test::LogCapture log;
  StartBackgroundRosbagRecord(root.string(), "/c/image", "/d/image");
  EXPECT_TRUE(log.Contains("[自适应修正] 创建 bag 目录失败: "));
  EXPECT_EQ(LiveRecorderCount(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(standins.root() / "ros2_args"));
}

// --- grasp script ----------------------------------------------------------

class GraspScript : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = standins_.root() / "tmp_py";
    fs::create_directories(work_);
    script_ = (standins_.root() / "grasp.py").string();
    WriteFile(script_, "# the real script is not run here\n");
    for (int i = 0; i < 1000; ++i) cloud_.emplace_back(0.001 * i, -0.5, 0.25);
  }

  bool Run(Eigen::Vector3d& target, double phi = 90.0, double ratio = 0.98,
           std::chrono::milliseconds timeout = nuvexia::perception::kGraspScriptTimeout) {
    return InvokePythonGraspScript(work_, cloud_, "lid", script_, target, phi, ratio, timeout);
  }

  // A python3 stand-in that saves its arguments, prints a line, then runs body.
  void Script(const std::string& body) {
    standins_.Program("python3", SaveArguments("py_args") +
                                     "\necho 'script says hello'\n"
                                     "for a; do out=$a; done\n" +
                                     body);
  }

  StandIns standins_;
  fs::path work_;
  std::string script_;
  std::vector<Eigen::Vector3d> cloud_;
};

TEST_F(GraspScript, PassesItsArgumentsAndReadsTheTarget) {
  Script("printf 'grasp_points:\\n  - position: [0.5, -0.25, 0.125]\\n' > \"$out\"");
  records_test::LogCapture log;
  Eigen::Vector3d target(9, 9, 9);
  ASSERT_TRUE(Run(target));
  EXPECT_EQ(target, Eigen::Vector3d(0.5, -0.25, 0.125));
  const std::vector<std::string> expected{script_,
                                          "--pcd",
                                          (work_ / "py_online_cloud.pcd").string(),
                                          "--component",
                                          "lid",
                                          "--no-visualize",
                                          "--start-angle-deg",
                                          "90.0000",
                                          "--post-sample-num",
                                          "1",
                                          "--between-ratio",
                                          "0.9800",
                                          "--output-yaml",
                                          (work_ / "py_grasp_output.yaml").string()};
  EXPECT_EQ(Lines(ReadFile(standins_.root() / "py_args")), expected);
  EXPECT_TRUE(log.Contains("[自适应修正] 执行 Python 脚本 phi=90.0deg component=lid"));

  const std::vector<std::string> pcd = Lines(ReadFile(work_ / "py_online_cloud.pcd"));
  ASSERT_EQ(pcd.size(), 11u + 1000u);
  EXPECT_EQ(pcd[2], "FIELDS x y z");
  EXPECT_EQ(pcd[6], "WIDTH 1000");
  EXPECT_EQ(pcd[9], "POINTS 1000");
  EXPECT_EQ(pcd[10], "DATA ascii");
  EXPECT_EQ(pcd[11], "0.000000 -0.500000 0.250000");
  EXPECT_EQ(ReadFile(work_ / "py_script.log"), "script says hello\n");
}

TEST_F(GraspScript, FailuresFallBackAndLeaveTheTarget) {
  const struct {
    const char* name;
    const char* body;
    const char* warning;
  } cases[] = {
      {"exit 2", "echo oops >&2; exit 2", "[自适应修正] Python 脚本退出码=2"},
      {"no output", "exit 0", "[自适应修正] Python 脚本未生成输出 YAML: "},
      {"empty list", "echo 'grasp_points: []' > \"$out\"", "Python 脚本 grasp_points 为空"},
      {"no list", "echo 'other: 1' > \"$out\"", "Python 脚本 grasp_points 为空"},
      {"two numbers", "printf 'grasp_points:\\n  - position: [0.5, 0.1]\\n' > \"$out\"",
       "[自适应修正] 解析 Python 脚本输出失败: "},
      {"not a number", "printf 'grasp_points:\\n  - position: [a, 0.1, 0]\\n' > \"$out\"",
       "[自适应修正] 解析 Python 脚本输出失败: "},
      {"bad yaml", "echo 'grasp_points: [' > \"$out\"", "[自适应修正] 解析 Python 脚本输出失败: "},
      {"killed", "kill -9 $$", "[自适应修正] Python 脚本退出码=137"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.body);
    // An output of an earlier run must not count as this run's.
    WriteFile(work_ / "py_grasp_output.yaml", "grasp_points:\n  - position: [1, 2, 3]\n");
    records_test::LogCapture log;
    Eigen::Vector3d target(9, 9, 9);
    EXPECT_FALSE(Run(target));
    EXPECT_EQ(target, Eigen::Vector3d(9, 9, 9));
    EXPECT_TRUE(log.Contains(c.warning));
  }
  EXPECT_NE(ReadFile(work_ / "py_script.log").find("script says hello"), std::string::npos);
}

// A NaN or an infinity in the output is no target and no reason to fall
// back: it is raised, naming the value, and the target stays as it was.
TEST_F(GraspScript, NonFiniteTargetIsRaisedNamingTheValue) {
  for (const char* position : {"[.nan, 0.1, 0]", "[0.5, .inf, 0]", "[0.5, 0.1, -.inf]"}) {
    SCOPED_TRACE(position);
    Script(std::string("printf 'grasp_points:\\n  - position: ") + position + "\\n' > \"$out\"");
    Eigen::Vector3d target(9, 9, 9);
    try {
      Run(target);
      ADD_FAILURE() << "no error raised";
    } catch (const nuvexia::perception::NonFiniteValueError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("grasp_points[0].position is not finite: [", 0), 0u)
          << e.what();
    }
    EXPECT_EQ(target, Eigen::Vector3d(9, 9, 9));
  }
}

TEST_F(GraspScript, NoProgramStartedWithoutScriptOrSafeWorkFiles) {
  Script("echo 'grasp_points: [{position: [1, 2, 3]}]' > \"$out\"");
  Eigen::Vector3d target(9, 9, 9);
  {
    records_test::LogCapture log;
    script_ = (standins_.root() / "missing.py").string();
    EXPECT_FALSE(Run(target));
    EXPECT_TRUE(log.Contains("[自适应修正] Python 脚本不存在: " + script_));
    script_ = standins_.root().string();  // a folder is no script either
    EXPECT_FALSE(Run(target));
    EXPECT_FALSE(fs::exists(work_ / "py_online_cloud.pcd"));
  }
  script_ = (standins_.root() / "grasp.py").string();
  // A symlink in place of the cloud file is not followed.
  const fs::path victim = standins_.root() / "victim.txt";
  WriteFile(victim, "keep me");
  fs::create_symlink(victim, work_ / "py_online_cloud.pcd");
  EXPECT_FALSE(Run(target));
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_FALSE(fs::exists(standins_.root() / "py_args"));
  // Without python3 on the search path the step fails like exit code 127.
  fs::remove(work_ / "py_online_cloud.pcd");
  fs::remove(standins_.bin() / "python3");
  setenv("PATH", standins_.bin().c_str(), 1);
  records_test::LogCapture log;
  EXPECT_FALSE(Run(target));
  EXPECT_TRUE(log.Contains("[自适应修正] Python 脚本退出码=127"));
  EXPECT_EQ(target, Eigen::Vector3d(9, 9, 9));
}

TEST_F(GraspScript, SleeperIsKilledWithItsProcessGroupAfterTenSeconds) {
  Script("sleep 30 & echo $! > \"$STANDIN_DIR/child_pid\"; wait");
  records_test::LogCapture log;
  Eigen::Vector3d target(9, 9, 9);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Run(target));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Killed at its time limit, not after the 30 s the script would take.
  EXPECT_GE(seconds, 10.0);
  EXPECT_LT(seconds, 25.0);
  EXPECT_TRUE(log.Contains("Python 脚本超时"));
  const std::string child = Lines(ReadFile(standins_.root() / "child_pid")).at(0);
  // The script's own child went with it (gone, or a zombie of its new parent).
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::string stat = ReadFile("/proc/" + child + "/stat");
        return stat.empty() || stat.find(") Z") != std::string::npos;
      },
      2.0));
  EXPECT_EQ(ZombieChildren(), 0);
}

}  // namespace
