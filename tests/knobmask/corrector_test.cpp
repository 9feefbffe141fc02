// The handle reference point corrector: region choice, target pixel, plane
// fit and the move that keeps the start point's height.
#include <gtest/gtest.h>

#include "fixture_handle/handle_scene.h"
#include "handle_traj_check/handle_reference_point_corrector.h"
#include "handle_traj_check/trajectory_check.h"

namespace {

namespace kb = nuvexia::perception::knobmask;
using fixture_handle::Variant;

// A camera at the base origin looking along base +z, 640 x 480.
struct FlatCamera {
  cv::Matx33d K{500, 0, 320, 0, 500, 240, 0, 0, 1};
  Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
  cv::Mat depth = cv::Mat(480, 640, CV_16UC1, cv::Scalar(1000));  // a wall at 1 m

  // Base point whose projection is pixel (u, v) at depth z metres.
  Eigen::Vector3d At(double u, double v, double z = 1.0) const {
    return {(u - 320) * z / 500, (v - 240) * z / 500, z};
  }
  kb::HandleCorrectionResult Correct(const Eigen::Vector3d& start, const cv::Mat& mask) const {
    return kb::correct(start, mask, depth, K, q, t);
  }
};

cv::Mat Blank() { return cv::Mat(480, 640, CV_8UC1, cv::Scalar(0)); }

// Sets n pixels of a row-major run starting at (x, y), rows of width w.
void Fill(cv::Mat& mask, int x, int y, int w, int n) {
  for (int i = 0; i < n; ++i) mask.at<uint8_t>(y + i / w, x + i % w) = 255;
}

TEST(HandleCorrector, RegionsOfFewerThanThirtyPixelsTakeNoPart) {
  const FlatCamera camera;
  for (int area : {29, 30}) {
    SCOPED_TRACE(area);
    cv::Mat mask = Blank();
    Fill(mask, 100, 100, 10, area);
    const auto result = camera.Correct(camera.At(300, 300), mask);
    if (area == 29) {
      EXPECT_FALSE(result.success);
      EXPECT_TRUE(result.blobs.empty());
      EXPECT_EQ(result.chosen_blob, -1);
      EXPECT_EQ(result.message, "把手 mask 内无有效连通域(可能全是噪点或未检出把手)");
    } else {
      ASSERT_EQ(result.blobs.size(), 1u);
      EXPECT_EQ(result.blobs[0].area, 30);
      EXPECT_TRUE(result.success);
      EXPECT_TRUE(result.corrected);
    }
  }
}

TEST(HandleCorrector, NearestCentroidWinsAndTheLowerLabelBreaksATie) {
  const FlatCamera camera;
  cv::Mat mask = Blank();
  Fill(mask, 100, 100, 10, 100);  // label 1, centroid (104.5, 104.5)
  Fill(mask, 300, 100, 10, 100);  // label 2, centroid (304.5, 104.5)
  Fill(mask, 200, 400, 10, 100);  // label 3, centroid (204.5, 404.5)

  // Equally far from labels 1 and 2.
  auto result = camera.Correct(camera.At(204.5, 104.5), mask);
  ASSERT_EQ(result.blobs.size(), 3u);
  EXPECT_DOUBLE_EQ(result.blobs[0].distance, result.blobs[1].distance);
  EXPECT_EQ(result.chosen_blob, 1);

  result = camera.Correct(camera.At(204.5, 350), mask);
  EXPECT_EQ(result.chosen_blob, 3);
  // Only the chosen region's plane is fitted.
  EXPECT_EQ(result.blobs[2].plane_points, 100);
  EXPECT_EQ(result.blobs[0].plane_points, 0);
  EXPECT_EQ(result.blobs[0].plane_normal, Eigen::Vector3d::UnitZ());
}

TEST(HandleCorrector, TargetLiesSeventyPercentTowardsTheInnermostPixel) {
  struct Case {
    const char* name;
    std::vector<cv::Rect> parts;  // union of rectangles
    cv::Point target;
  };
  const Case cases[] = {
      // 11 x 5: mean (15, 12); distance 3 first reached at (12, 12);
      // 0.3 * 15 + 0.7 * 12 = 12.9 -> (13, 12).
      {"rectangle", {cv::Rect(10, 10, 11, 5)}, {13, 12}},
      // An L whose mean pixel (18.46, 18.46) lies outside it; innermost (12, 12);
      // the aim (13.94, 13.94) snaps to (14, 13), the first of two equals.
      {"L shape", {cv::Rect(10, 10, 30, 4), cv::Rect(10, 10, 4, 30)}, {14, 13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat region = Blank();
    for (const auto& part : c.parts) region(part).setTo(255);
    cv::Point target;
    ASSERT_TRUE(kb::HandleTargetPixel(region, target));
    EXPECT_EQ(target, c.target);
    EXPECT_NE(region.at<uint8_t>(target), 0);
  }
  cv::Point unused;
  EXPECT_FALSE(kb::HandleTargetPixel(Blank(), unused));
}

TEST(HandleCorrector, PlaneNormalPointsUpwardsWhateverTheSolverReturns) {
  // Planes tilted in both directions, seen by a camera looking down.
  const Eigen::Quaterniond down(Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitX()));
  const Eigen::Vector3d t(0, 0, 1);
  const cv::Matx33d K(500, 0, 320, 0, 500, 240, 0, 0, 1);
  for (double tilt : {-0.4, 0.0, 0.3}) {
    SCOPED_TRACE(tilt);
    // Base plane z = 0.2 + tilt * x, seen along the camera rays.
    const Eigen::Vector3d n = Eigen::Vector3d(-tilt, 0, 1).normalized();
    cv::Mat depth(480, 640, CV_16UC1);
    for (int v = 0; v < 480; ++v) {
      for (int u = 0; u < 640; ++u) {
        const Eigen::Vector3d d = down * Eigen::Vector3d((u - 320) / 500.0, (v - 240) / 500.0, 1);
        const double s = (Eigen::Vector3d(0, 0, 0.2) - t).dot(n) / n.dot(d);
        depth.at<uint16_t>(v, u) = static_cast<uint16_t>(std::lround(s * 1000));
      }
    }
    cv::Mat region = Blank();
    region(cv::Rect(250, 200, 140, 80)).setTo(255);
    Eigen::Vector3d centroid, normal;
    int count = 0;
    ASSERT_TRUE(kb::FitHandlePlane(region, depth, K, down, t, centroid, normal, count));
    EXPECT_EQ(count, 140 * 80);
    EXPECT_GE(normal.z(), 0.0);
    EXPECT_NEAR(normal.dot(n), 1.0, 1e-4);
    EXPECT_NEAR(normal.norm(), 1.0, 1e-12);
  }
}

// The synthetic scenes: a tilted plate under a pitched camera.
TEST(HandleCorrector, StartBesideTheHandleMovesOntoItWithItsHeightKept) {
  const auto scene = fixture_handle::MakeHandleScene(Variant::kBeside);
  const auto result =
      kb::correct(scene.start, scene.handle_mask, scene.depth, scene.K, scene.q, scene.t);
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_TRUE(result.corrected);
  EXPECT_EQ(result.message, "已将起始点修正到最近把手 mask 内部(靠近质心，锁定 Z)");
  EXPECT_EQ(result.start_point, scene.start);
  EXPECT_EQ(result.corrected_point.z(), scene.start.z());
  EXPECT_EQ(result.offset_xyz.z(), 0.0);
  EXPECT_EQ(result.corrected_point - result.start_point, result.offset_xyz);
  // The start pixel was off the blob; the corrected point is on it.
  EXPECT_FALSE(scene.blob.contains(
      cv::Point(cvRound(result.pixel_before.x), cvRound(result.pixel_before.y))));
  const auto moved = kb::validate_and_project(result.corrected_point, scene.handle_mask, scene.K,
                                              scene.q, scene.t);
  EXPECT_TRUE(moved.in_mask);
  // About 2 cm on the plate.
  EXPECT_GT(result.offset_xyz.norm(), 0.02);
  EXPECT_LT(result.offset_xyz.norm(), 0.06);
  ASSERT_EQ(result.blobs.size(), 1u);
  EXPECT_EQ(result.blobs[0].plane_points, scene.blob.area());
}

TEST(HandleCorrector, StartInsideTheMaskStaysWhereItIs) {
  const auto scene = fixture_handle::MakeHandleScene(Variant::kInMask);
  // Start at the blob's left end, and a second region just left of it whose
  // centroid is nearer than the centroid of the region under the start.
  const double row = scene.blob.y + scene.blob.height / 2;
  const Eigen::Vector3d start = fixture_handle::PlatePoint(scene, scene.blob.x + 2, row);
  cv::Mat mask = scene.handle_mask.clone();
  mask(cv::Rect(scene.blob.x - 12, static_cast<int>(row) - 3, 7, 7)).setTo(255);

  const auto result = kb::correct(start, mask, scene.depth, scene.K, scene.q, scene.t);
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.corrected);
  EXPECT_EQ(result.message, "起始点投影已在把手 mask 内，无需修正");
  EXPECT_EQ(result.pixel_after, result.pixel_before);
  EXPECT_EQ(result.corrected_point, start);
  EXPECT_EQ(result.offset_xyz, Eigen::Vector3d::Zero());
  ASSERT_EQ(result.blobs.size(), 2u);
  EXPECT_LT(result.blobs[1].distance, result.blobs[0].distance);
  EXPECT_EQ(result.chosen_blob, 2);
  EXPECT_EQ(result.blobs[1].plane_points, 49);

  // Inside the mask, but no region counts: the region choice comes first.
  const auto in = kb::validate_and_project(start, mask, scene.K, scene.q, scene.t);
  ASSERT_TRUE(in.in_mask);
  cv::Mat tiny(scene.size, CV_8UC1, cv::Scalar(0));
  tiny(cv::Rect(cvRound(in.pixel.x()) - 2, cvRound(in.pixel.y()) - 2, 5, 5)).setTo(255);
  const auto none = kb::correct(start, tiny, scene.depth, scene.K, scene.q, scene.t);
  EXPECT_FALSE(none.success);
  EXPECT_EQ(none.message, "把手 mask 内无有效连通域(可能全是噪点或未检出把手)");
}

TEST(HandleCorrector, FailuresKeepWhatWasSetBeforeThem) {
  struct Case {
    Variant variant;
    const char* message;
    bool target_set;
  };
  const Case cases[] = {
      {Variant::kZeroDepth, "选中把手 blob 的有效深度点不足，无法拟合平面", false},
      {Variant::kEdgeOn, "反投影射线与把手平面近平行，相交失败", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto scene = fixture_handle::MakeHandleScene(c.variant);
    const auto result =
        kb::correct(scene.start, scene.handle_mask, scene.depth, scene.K, scene.q, scene.t);
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.corrected);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.chosen_blob, 1);
    EXPECT_NE(result.pixel_before, cv::Point2d(0, 0));
    EXPECT_EQ(result.corrected_point, scene.start);
    if (c.target_set) {
      EXPECT_TRUE(scene.blob.contains(cv::Point(result.pixel_after)));
      EXPECT_EQ(result.pixel_after.x, scene.K(0, 2));
    } else {
      EXPECT_EQ(result.pixel_after, cv::Point2d(0, 0));
    }
  }
}

TEST(HandleCorrector, UnusableImagesAreRefused) {
  const FlatCamera camera;
  cv::Mat mask = Blank();
  mask(cv::Rect(100, 100, 10, 10)).setTo(255);
  cv::Mat color_mask;
  cv::merge(std::vector<cv::Mat>{mask, mask, mask}, color_mask);
  cv::Mat depth_8u;
  camera.depth.convertTo(depth_8u, CV_8U);
  struct Case {
    const char* name;
    cv::Mat mask;
    cv::Mat depth;
    const char* message;
  };
  const Case cases[] = {
      {"empty mask", cv::Mat(), camera.depth, "把手 mask 为空或格式非 CV_8U"},
      {"3-channel mask", color_mask, camera.depth, "把手 mask 为空或格式非 CV_8U"},
      {"empty depth", mask, cv::Mat(), "深度图为空，无法拟合把手平面"},
      {"8-bit depth", mask, depth_8u, "深度图格式非 CV_16U 或尺寸与把手 mask 不一致"},
      {"smaller depth", mask, camera.depth(cv::Rect(0, 0, 320, 240)).clone(),
       "深度图格式非 CV_16U 或尺寸与把手 mask 不一致"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result =
        kb::correct(camera.At(300, 300), c.mask, c.depth, camera.K, camera.q, camera.t);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.chosen_blob, -1);
  }
}

}  // namespace
