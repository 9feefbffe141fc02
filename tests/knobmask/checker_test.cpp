// handle_traj_check run in-process on synthetic detection folders, with the
// synthetic engine serving the handle detector.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "checker_harness.h"
#include "handle_traj_check/checker.h"
#include "handle_traj_check/trajectory_check.h"

namespace {

namespace fs = std::filesystem;
namespace kb = nuvexia::perception::knobmask;
using checker_test::CheckerFolder;
using checker_test::IsEmptyFolder;
using checker_test::ReadText;
using fixture_handle::Variant;

constexpr int32_t kFramework = 4723;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

class CheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    feed_ = std::make_shared<fixture_tensor::EngineFeed>();
    fixture_tensor::RegisterSyntheticEngine(kFramework, feed_);
  }
  void TearDown() override { nuvexia::alg::common::AIEngine::UnregisterBackend(kFramework); }

  // Writes the scene's folder, lets the engine plant its handle and runs.
  RunResult Run(CheckerFolder& folder, const fixture_handle::HandleScene& scene) {
    feed_->outputs = fixture_tensor::BuildOutputs(scene.spec, {scene.objects});
    folder.Write(scene, fixture_tensor::MakeEngineConfig(scene.spec, kFramework));
    return Rerun(folder);
  }
  RunResult Rerun(CheckerFolder& folder) {
    std::ostringstream out, err;
    RunResult result;
    result.status = kb::RunHandleTrajCheck(folder.Args(), out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
  }

  std::shared_ptr<fixture_tensor::EngineFeed> feed_;
};

std::vector<Eigen::Vector3d> ReadPly(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line) && line != "end_header") {
  }
  std::vector<Eigen::Vector3d> points;
  double x, y, z;
  while (in >> x >> y >> z) points.emplace_back(x, y, z);
  return points;
}

// The summary's conclusion: everything after "【结论】".
std::string Conclusion(const std::string& summary) {
  const auto at = summary.find("【结论】\n");
  return at == std::string::npos ? "" : summary.substr(at + std::string("【结论】\n").size());
}

// Red text pixels in the band of the failure line.
int RedTextPixels(const cv::Mat& overlay) {
  int count = 0;
  for (int y = 74; y < 100; ++y) {
    for (int x = 12; x < 260; ++x) {
      const auto& p = overlay.at<cv::Vec3b>(y, x);
      if (p[2] > 200 && p[1] < 60 && p[0] < 60) ++count;
    }
  }
  return count;
}

TEST_F(CheckerTest, StartBesideTheHandleIsCorrected) {
  CheckerFolder folder("beside");
  const auto scene = fixture_handle::MakeHandleScene(Variant::kBeside);
  const RunResult run = Run(folder, scene);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("✅ 轨迹加载成功: 3 个点\n"), std::string::npos);
  EXPECT_NE(run.out.find("【把手修正】blob#1 offset_xyz=["), std::string::npos);
  EXPECT_NE(run.out.find("m  valid=1\n"), std::string::npos);

  // UPDATE_GOLDEN=1 rewrites the golden text from this run (review the diff).
  const auto summary = ReadText(folder.out() / kb::kSummaryFile);
  const fs::path golden = fs::path(GOLDEN_DIR) / "beside_summary.txt";
  if (std::getenv("UPDATE_GOLDEN") != nullptr) std::ofstream(golden) << summary;
  EXPECT_EQ(summary, ReadText(golden));

  // The start point as loaded, then the corrected point at the same height.
  const auto points = ReadPly(folder.out() / kb::kPointFile);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_TRUE(points[0].isApprox(scene.start, 1e-12));
  EXPECT_EQ(points[1].z(), points[0].z());
  EXPECT_GT((points[1] - points[0]).norm(), 0.02);

  // Overlay: the chosen blob blended red, white and yellow circles, no failure line.
  const cv::Mat overlay = cv::imread((folder.out() / kb::kOverlayFile).string());
  ASSERT_EQ(overlay.size(), scene.size);
  const cv::Vec3b blob = overlay.at<cv::Vec3b>(scene.blob.y + 2, scene.blob.x + 2);
  const cv::Vec3b color = scene.color.at<cv::Vec3b>(scene.blob.y + 2, scene.blob.x + 2);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(blob[c], 0.6 * color[c] + 0.4 * cv::Vec3b(60, 60, 255)[c], 1.0);
  }
  const auto before =
      kb::validate_and_project(scene.start, scene.handle_mask, scene.K, scene.q, scene.t);
  EXPECT_EQ(overlay.at<cv::Vec3b>(cvRound(before.pixel.y()), cvRound(before.pixel.x()) + 4),
            cv::Vec3b(255, 255, 255));
  EXPECT_EQ(RedTextPixels(overlay), 0);
  // The yellow target circle lies inside the blob.
  int yellow = 0;
  for (int y = scene.blob.y; y < scene.blob.br().y; ++y) {
    for (int x = scene.blob.x; x < scene.blob.br().x; ++x) {
      yellow += overlay.at<cv::Vec3b>(y, x) == cv::Vec3b(0, 255, 255);
    }
  }
  EXPECT_GT(yellow, 60);
}

TEST_F(CheckerTest, StartOnTheHandleNeedsNoCorrection) {
  CheckerFolder folder("in_mask");
  const RunResult run = Run(folder, fixture_handle::MakeHandleScene(Variant::kInMask));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto summary = ReadText(folder.out() / kb::kSummaryFile);
  EXPECT_EQ(Conclusion(summary), "✅ 轨迹起始点投影已在把手 mask 内，无需修正\n");
  EXPECT_NE(summary.find("  是否执行修正: NO(已在把手内)\n"), std::string::npos);
  EXPECT_NE(summary.find("  - blob#1 像素=1440 "), std::string::npos);
  EXPECT_FALSE(fs::exists(folder.out() / kb::kPointFile));
  EXPECT_TRUE(fs::exists(folder.out() / kb::kOverlayFile));
}

TEST_F(CheckerTest, UncorrectableStartPointsFail) {
  struct Case {
    Variant variant;
    const char* message;
    const char* blob_line;
  };
  const Case cases[] = {
      {Variant::kSmallBlob, "把手 mask 内无有效连通域(可能全是噪点或未检出把手)",
       "  检测到把手数: 0\n"},
      {Variant::kZeroDepth, "选中把手 blob 的有效深度点不足，无法拟合平面", "  检测到把手数: 1\n"},
      {Variant::kEdgeOn, "反投影射线与把手平面近平行，相交失败", "  检测到把手数: 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    CheckerFolder folder("fail_" + std::to_string(static_cast<int>(c.variant)));
    const RunResult run = Run(folder, fixture_handle::MakeHandleScene(c.variant));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("valid=0\n"), std::string::npos);
    const auto summary = ReadText(folder.out() / kb::kSummaryFile);
    EXPECT_EQ(Conclusion(summary),
              std::string("❌ 轨迹起始点验证失败且未能修正\n   ") + c.message + "\n");
    EXPECT_NE(summary.find(c.blob_line), std::string::npos);
    EXPECT_NE(summary.find("  状态: ❌ 失败\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder.out() / kb::kPointFile));
    const cv::Mat overlay = cv::imread((folder.out() / kb::kOverlayFile).string());
    EXPECT_GT(RedTextPixels(overlay), 100);
  }
}

TEST_F(CheckerTest, DetectorFailuresEndTheRunBeforeAnyOutput) {
  const auto scene = fixture_handle::MakeHandleScene(Variant::kBeside);
  auto no_handle = scene;
  no_handle.spec.classes = 2;
  no_handle.objects[0].label = 1;  // a detection, but not of the handle
  struct Case {
    const char* name;
    const fixture_handle::HandleScene* scene;
    int init_status;
    int infer_status;
    const char* err;
  };
  const Case cases[] = {
      {"init", &scene, -1, 0, "Init 失败\n"},
      {"inference", &scene, 0, 1, "DoInference 失败\n"},
      {"no handle", &no_handle, 0, 0, "没有把手 mask (label 0)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckerFolder folder(c.name);
    feed_->init_status = c.init_status;
    feed_->infer_status = c.infer_status;
    const RunResult run = Run(folder, *c.scene);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(IsEmptyFolder(folder.out()));
  }
}

TEST_F(CheckerTest, ExtraArgumentsAreIgnoredAndAFreshSummaryReplacesAnOldOne) {
  CheckerFolder folder("rerun");
  const auto scene = fixture_handle::MakeHandleScene(Variant::kInMask);
  ASSERT_EQ(Run(folder, scene).status, 0);
  std::ofstream(folder.out() / kb::kSummaryFile, std::ios::app) << std::string(5000, '@');
  auto args = folder.Args();
  args.push_back("--extra");
  std::ostringstream out, err;
  EXPECT_EQ(kb::RunHandleTrajCheck(args, out, err), 0);
  EXPECT_EQ(ReadText(folder.out() / kb::kSummaryFile).find('@'), std::string::npos);
}

}  // namespace
