// handle_traj_check as a program, with a generated ONNX handle model: exit
// status, the exact line on standard error, and an empty output folder for
// every failure before the check.
#include <sys/wait.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "checker_harness.h"
#include "handle_traj_check/checker.h"

namespace {

namespace fs = std::filesystem;
namespace kb = nuvexia::perception::knobmask;
using checker_test::CheckerFolder;
using checker_test::IsEmptyFolder;
using checker_test::ReadText;

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

ProcessResult RunProgram(const std::vector<std::string>& args, const fs::path& logs) {
  std::string command = HANDLE_TRAJ_CHECK;
  for (size_t i = 1; i < args.size(); ++i) command += " '" + args[i] + "'";
  command += " >'" + (logs / "stdout").string() + "' 2>'" + (logs / "stderr").string() + "'";
  ProcessResult result;
  const int raw = std::system(command.c_str());
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = ReadText(logs / "stdout");
  result.err = ReadText(logs / "stderr");
  return result;
}

class CheckerProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scene_ = new fixture_handle::HandleScene(
        fixture_handle::MakeHandleScene(fixture_handle::Variant::kBeside));
    model_dir_ =
        new fs::path(fs::temp_directory_path() / ("handle_model_" + std::to_string(::getpid())));
    engine_ = new nuvexia::alg::common::AIEngineConfig(
        fixture_handle::MakeOnnxModel(*scene_, *model_dir_));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*model_dir_);
    delete engine_;
    delete model_dir_;
    delete scene_;
  }

  static fixture_handle::HandleScene* scene_;
  static fs::path* model_dir_;
  static nuvexia::alg::common::AIEngineConfig* engine_;
};

fixture_handle::HandleScene* CheckerProcessTest::scene_ = nullptr;
fs::path* CheckerProcessTest::model_dir_ = nullptr;
nuvexia::alg::common::AIEngineConfig* CheckerProcessTest::engine_ = nullptr;

TEST_F(CheckerProcessTest, CorrectsTheStartPointEndToEnd) {
  CheckerFolder folder("process_ok");
  folder.Write(*scene_, *engine_);
  const auto run = RunProgram(folder.Args(), folder.root());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("✅ 轨迹加载成功: 3 个点\n"), std::string::npos);
  EXPECT_NE(run.out.find("✅ 参考点 (轨迹起始点): [0.514248, 0.141613, 0.311851]\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("valid=1\n"), std::string::npos);
  for (const char* file : {kb::kSummaryFile, kb::kOverlayFile, kb::kPointFile}) {
    EXPECT_TRUE(fs::exists(folder.out() / file)) << file;
  }
}

TEST_F(CheckerProcessTest, FailuresWriteOneLineAndNothingElse) {
  using Edit = std::function<void(const CheckerFolder&)>;
  const auto write = [](const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
  };
  const auto replace_tf = [&](const std::string& rotation) {
    return [&write, rotation](const CheckerFolder& f) {
      write(f.data() / "tf_base_to_camera.yaml",
            "translation: [0.5, 0, 0.8]\nrotation: " + rotation + "\n");
    };
  };
  struct Case {
    const char* name;
    Edit edit;
    std::string err;  // exact, or the start of the one line when prefix is set
    bool prefix = false;
  };
  const std::vector<Case> cases = {
      {"unreadable image",
       [](const CheckerFolder& f) { fs::remove(f.data() / "color_success.jpg"); }, "读图失败\n"},
      {"k of 8",
       [&](const CheckerFolder& f) {
         write(f.data() / "camera_info.yaml",
               "k: [900, 0, 647, 0, 900, 360, 0, 0]\nwidth: 1280\nheight: 720\n");
       },
       "k must be 9 elems\n"},
      {"malformed camera_info",
       [&](const CheckerFolder& f) {
         write(f.data() / "camera_info.yaml",
               "k: [900, 0, 647, 0, 900, 360, 0, 0, 1]\nwidth: wide\nheight: 720\n");
       },
       "read " + (fs::path("DATA") / "camera_info.yaml").string() + " failed: ", true},
      {"missing tf file",
       [](const CheckerFolder& f) { fs::remove(f.data() / "tf_base_to_camera.yaml"); },
       "read " + (fs::path("DATA") / "tf_base_to_camera.yaml").string() + " failed: ", true},
      {"rotation of 3", replace_tf("[1, 0, 0]"), "bad tf\n"},
      {"zero rotation", replace_tf("[0, 0, 0, 0]"), "bad tf\n"},
      {"rotation below 1e-6", replace_tf("[1e-7, 0, 0, 0]"), "bad tf\n"},
      {"engine yaml without input_shape",
       [&](const CheckerFolder& f) {
         write(f.engine(),
               "model_path: m.onnx\ninput_len: {images: 4}\noutput_len: {proto: 4}\n"
               "rk_want_float_flag: false\nframework: 0\n");
       },
       "read engine yaml failed: ", true},
      {"engine model missing",
       [&](const CheckerFolder& f) {
         auto engine = *engine_;
         engine.model_path = (f.root() / "nothing.onnx").string();
         fixture_tensor::WriteEngineYaml(engine, f.engine());
       },
       "Init 失败\n"},
      {"missing trajectory",
       [](const CheckerFolder& f) { fs::remove_all(f.data() / fixture_handle::kUuid); },
       "轨迹加载失败或无效\n"},
      {"8-bit depth",
       [](const CheckerFolder& f) {
         cv::imwrite((f.data() / "depth.png").string(), cv::Mat(720, 1280, CV_8UC1, cv::Scalar(9)));
       },
       "depth.png must be 16-bit unsigned single-channel, got CV_8UC1\n"},
      {"size mismatch",
       [](const CheckerFolder& f) {
         cv::imwrite((f.data() / "depth.png").string(),
                     cv::Mat(360, 640, CV_16UC1, cv::Scalar(500)));
       },
       "image sizes differ: color_success.jpg 1280x720, depth.png 640x360\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string("process_") + c.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    CheckerFolder folder(name);
    folder.Write(*scene_, *engine_);
    c.edit(folder);
    const auto run = RunProgram(folder.Args(), folder.root());
    EXPECT_EQ(run.status, 1);
    std::string expected = c.err;
    const auto data_at = expected.find("DATA");
    if (data_at != std::string::npos) expected.replace(data_at, 4, folder.data().string());
    if (c.prefix) {
      EXPECT_EQ(run.err.rfind(expected, 0), 0u) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    } else {
      EXPECT_EQ(run.err, expected);
    }
    EXPECT_TRUE(IsEmptyFolder(folder.out()));
  }
}

TEST_F(CheckerProcessTest, UsageAndAnUncreatableOutputFolder) {
  CheckerFolder folder("process_usage");
  folder.Write(*scene_, *engine_);
  auto args = folder.Args();
  args.pop_back();
  auto run = RunProgram(args, folder.root());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, std::string("用法: ") + HANDLE_TRAJ_CHECK +
                         " <data-root> <engine_yaml> <postproc_yaml> <out_dir>\n");
  EXPECT_EQ(run.err, "");

  std::ofstream(folder.root() / "plain_file") << "x";
  args = folder.Args();
  args[4] = (folder.root() / "plain_file" / "out").string();
  run = RunProgram(args, folder.root());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("cannot create output folder " + args[4] + ": ", 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
}

}  // namespace
