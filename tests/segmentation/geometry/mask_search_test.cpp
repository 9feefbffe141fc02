#include "segmentation/geometry/mask_search.h"

#include <cmath>

#include <gtest/gtest.h>

namespace bm = nuvexia::perception::segmentation;
using Eigen::Vector2d;
using Eigen::Vector3d;

namespace mask_search_test {

// Identity camera pose; 640 x 480 image, fx = fy = 500: at depth 1 m one
// search step of 5 mm is 2.5 pixels. Axis along +x, so "right" is +u.
class MaskSearch : public testing::Test {
 protected:
  const cv::Matx33d K{500, 0, 320, 0, 500, 240, 0, 0, 1};
  const Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  const Vector3d t = Vector3d::Zero();
  const Vector3d axis_a{0, 0, 1};
  const Vector3d axis_b{1, 0, 1};
  static constexpr double kStep = 0.005;

  // Label 2 covers columns [c0, c1) of every row.
  bm::LabelMasks Columns(int c0, int c1) const {
    cv::Mat m = cv::Mat::zeros(480, 640, CV_8UC1);
    m.colRange(c0, c1).setTo(255);
    return {{2, m}};
  }
  static Vector3d AtU(double u) { return {(u - 320.0) / 500.0, 0.0, 1.0}; }
};

TEST_F(MaskSearch, ProjectionAndStatusCodes) {
  EXPECT_TRUE(bm::ProjectPointToImage({0, 0, 1}, q, t, K).isApprox(Vector2d(320, 240)));
  EXPECT_EQ(bm::ProjectPointToImage({0.1, 0, 0}, q, t, K), Vector2d(-1, -1));

  const bm::LabelMasks masks = Columns(600, 640);
  Vector2d px(7, 7);
  EXPECT_EQ(bm::ProjectAndCheckPoint({0.1, 0, 0}, 2, K, q, t, masks, &px), bm::kBehindCamera);
  EXPECT_EQ(px, Vector2d(-1, -1));
  EXPECT_EQ(bm::ProjectAndCheckPoint(AtU(320), 5, K, q, t, masks), bm::kNoMask);
  EXPECT_EQ(bm::ProjectAndCheckPoint(AtU(320), 2, K, q, t, masks, &px), bm::kOffMask);
  EXPECT_TRUE(px.isApprox(Vector2d(320, 240)));

  // Exact pixel edges: fx = 512 makes u = 640 and u = 639.5 exact.
  const cv::Matx33d k512{512, 0, 320, 0, 512, 240, 0, 0, 1};
  EXPECT_EQ(bm::CheckPointMaskStatus({0.625, 0, 1}, 2, k512, q, t, masks), bm::kOutsideImage);
  EXPECT_EQ(bm::CheckPointMaskStatus({639.0 / 1024.0, 0, 1}, 2, k512, q, t, masks), bm::kOnMask);

  // A camera pose moves the projection: camera 1 m up the base z axis looking along +z.
  const Vector3d up(0, 0, 1);
  EXPECT_EQ(bm::CheckPointMaskStatus({0, 0, 1.5}, 2, K, q, up, masks), bm::kOffMask);
  EXPECT_EQ(bm::CheckPointMaskStatus({0, 0, 0.5}, 2, K, q, up, masks), bm::kBehindCamera);
}

TEST_F(MaskSearch, SearchPrefersTheNearerThenTheLeftCandidate) {
  // Already on the mask: no other offset is tried.
  EXPECT_EQ(bm::OptimizeGraspPointInMask(AtU(320), axis_a, axis_b, 2, K, q, t, Columns(300, 340),
                                         kStep, 20),
            0.0);

  // Mask only at offsets -3 and +3 (u = 312.5 and 327.5).
  cv::Mat m = cv::Mat::zeros(480, 640, CV_8UC1);
  m.col(312).setTo(255);
  m.col(327).setTo(255);
  EXPECT_DOUBLE_EQ(
      bm::OptimizeGraspPointInMask(AtU(320), axis_a, axis_b, 2, K, q, t, {{2, m}}, kStep, 20),
      -3 * kStep);
}

TEST_F(MaskSearch, SearchStopsOutsideTheImageAndBehindTheCamera) {
  // Offset +1 leaves the image before offset -8 would reach the mask.
  EXPECT_TRUE(std::isnan(bm::OptimizeGraspPointInMask(AtU(638), axis_a, axis_b, 2, K, q, t,
                                                      Columns(600, 620), kStep, 20)));
  // Searching along the optical axis walks behind the camera at offset -1.
  EXPECT_TRUE(std::isnan(bm::OptimizeGraspPointInMask({0, 0, 0.004}, {0, 0, 0}, {0, 0, 1}, 2, K, q,
                                                      t, Columns(0, 10), kStep, 20)));
  // No mask for the label: every offset tried, no point found.
  EXPECT_TRUE(std::isnan(bm::OptimizeGraspPointInMask(AtU(320), axis_a, axis_b, 9, K, q, t,
                                                      Columns(0, 10), kStep, 3)));
}

TEST_F(MaskSearch, EdgeDistancesInWholeSteps) {
  // Mask [310, 331): steps +1..+4 (u up to 330) on it, +5 (332.5) off.
  auto [left, right] = bm::MeasureMaskEdgeDistance(AtU(320), axis_a, axis_b, 2, K, q, t,
                                                   Columns(310, 331), kStep, 20);
  EXPECT_DOUBLE_EQ(right, 4 * kStep);
  EXPECT_DOUBLE_EQ(left, 4 * kStep);  // 317.5 .. 310 on, 307.5 off
}

TEST_F(MaskSearch, EdgeDistanceEndsAndEmptyCases) {
  // Mask wider than the walk on the right: no right edge.
  auto [left, right] = bm::MeasureMaskEdgeDistance(AtU(320), axis_a, axis_b, 2, K, q, t,
                                                   Columns(320, 640), kStep, 20);
  EXPECT_TRUE(std::isnan(right));
  EXPECT_EQ(left, 0.0);
  std::tie(left, right) =
      bm::MeasureMaskEdgeDistance(AtU(320), axis_a, axis_b, 2, K, q, t, Columns(0, 640), kStep, 0);
  EXPECT_TRUE(std::isnan(left) && std::isnan(right));
  std::tie(left, right) =
      bm::MeasureMaskEdgeDistance(AtU(320), axis_a, axis_b, 7, K, q, t, Columns(0, 640), kStep, 5);
  EXPECT_EQ(left, 0.0);
  EXPECT_EQ(right, 0.0);
}

TEST(GraspAdjustment, ShiftByTaskAndEdges) {
  const double nan = std::nan("");
  struct Case {
    double left, right;
    const char* task;
    double expected;
  };
  const Case cases[] = {
      {0.02, 0.08, "close_lid", 0.03},  {0.02, 0.08, "open_lid", 0.08 / 3 - 0.04 / 3},
      {nan, 0.05, "close_seat", 0.0},   {nan, 0.05, "open_seat", 0.01},
      {nan, 0.03, "close_seat", -0.01}, {0.04, nan, "close_lid", 0.0},
      {0.05, nan, "close_lid", 0.0},    {0.05, nan, "open_lid", -0.01},
  };
  for (const Case& c : cases) {
    const auto r = bm::ComputeAdjustedGraspDistance(c.left, c.right, c.task);
    ASSERT_TRUE(r.has_value()) << c.left << " " << c.right << " " << c.task;
    EXPECT_NEAR(*r, c.expected, 1e-12) << c.left << " " << c.right << " " << c.task;
  }
  EXPECT_FALSE(bm::ComputeAdjustedGraspDistance(nan, nan, "close_lid").has_value());
}

TEST_F(MaskSearch, CloseTaskBringsAnOffMaskPointOntoTheMaskCentre) {
  // The part covers u in [340, 390) (10 cm at 1 m); the reference grasp point
  // projects 25 px left of it. The road's chain: search, move, edges, adjust.
  const bm::LabelMasks masks = Columns(340, 390);
  const Vector3d start = AtU(315);
  ASSERT_EQ(bm::CheckPointMaskStatus(start, 2, K, q, t, masks), bm::kOffMask);

  const double s =
      bm::OptimizeGraspPointInMask(start, axis_a, axis_b, 2, K, q, t, masks, kStep, 20);
  ASSERT_DOUBLE_EQ(s, 10 * kStep);
  const Vector3d moved = bm::MoveGraspPointAlongAxis(start, axis_a, axis_b, s);
  const auto [left, right] =
      bm::MeasureMaskEdgeDistance(moved, axis_a, axis_b, 2, K, q, t, masks, kStep, 20);
  const auto e = bm::ComputeAdjustedGraspDistance(left, right, "close_lid");
  ASSERT_TRUE(e.has_value());
  const Vector3d final_point = bm::MoveGraspPointAlongAxis(start, axis_a, axis_b, s + *e);
  const Vector2d px = bm::ProjectPointToImage(final_point, q, t, K);
  EXPECT_EQ(bm::CheckPointMaskStatus(final_point, 2, K, q, t, masks), bm::kOnMask);
  EXPECT_NEAR(px.x(), 365.0, 2.5);  // the mask's centre, within one step
}

}  // namespace mask_search_test
