#include "segmentation/geometry/mask_points.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace bm = nuvexia::perception::segmentation;
namespace nm = nuvexia::model;
using Eigen::Vector3d;

namespace {

const cv::Matx33d kK{500, 0, 320, 0, 500, 240, 0, 0, 1};

nm::Object Detection(int label, const cv::Rect& area, cv::Size size = {640, 480}) {
  nm::Object o;
  o.label = label;
  o.mask = cv::Mat::zeros(size, CV_8UC1);
  o.mask(area).setTo(255);
  return o;
}

cv::Mat Depth(uint16_t mm, cv::Size size = {640, 480}) {
  return cv::Mat(size, CV_16UC1, cv::Scalar(mm));
}

}  // namespace

TEST(MaskPoints, BackProjectsThroughThePinholeAndThePose) {
  cv::Mat depth = Depth(0);
  depth.at<uint16_t>(240, 420) = 2000;
  depth.at<uint16_t>(0, 0) = 1;
  depth.at<uint16_t>(0, 1) = 65535;
  bm::LabelMasks masks;
  const std::vector<std::vector<nm::Object>> objects = {
      {Detection(0, cv::Rect(420, 240, 1, 1)), Detection(1, cv::Rect(0, 0, 2, 1))}};

  auto lists = bm::MasksToBasePoints(objects, depth, kK, Eigen::Quaterniond::Identity(),
                                     Vector3d::Zero(), 2, masks);
  ASSERT_EQ(lists[0].size(), 1u);
  ASSERT_EQ(lists[0][0].points.size(), 1u);
  EXPECT_TRUE(lists[0][0].points[0].isApprox(Vector3d(0.4, 0, 2)));
  // 65535 is the sensor's out-of-range value, not a reading 65.5 m away.
  ASSERT_EQ(lists[1][0].points.size(), 1u);
  EXPECT_NEAR(lists[1][0].points[0].z(), 0.001, 1e-9);

  // Camera rotated 90 degrees about base z and placed at (1, 2, 3).
  masks.clear();
  const Eigen::Quaterniond q(Eigen::AngleAxisd(M_PI / 2, Vector3d::UnitZ()));
  lists = bm::MasksToBasePoints(objects, depth, kK, q, Vector3d(1, 2, 3), 2, masks);
  EXPECT_TRUE(lists[0][0].points[0].isApprox(Vector3d(1, 2.4, 5), 1e-9));
}

TEST(MaskPoints, MergesDetectionsPerLabelAndRanksPresentLabels) {
  const cv::Mat depth = Depth(1000);
  // Two overlapping label-3 detections (10x10 and 10x10 sharing 5 columns) and one label-1.
  // Label 1 also overlaps label 3 at pixels (12..13, 8..9).
  const std::vector<std::vector<nm::Object>> objects = {
      {Detection(3, cv::Rect(0, 0, 10, 10)), Detection(1, cv::Rect(100, 100, 4, 4)),
       Detection(3, cv::Rect(5, 0, 10, 10)), Detection(1, cv::Rect(12, 8, 2, 2))}};
  bm::LabelMasks masks;
  const auto lists = bm::MasksToBasePoints(objects, depth, kK, Eigen::Quaterniond::Identity(),
                                           Vector3d::Zero(), 4, masks);
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_TRUE(lists[0].empty());
  EXPECT_TRUE(lists[2].empty());
  ASSERT_EQ(lists[1].size(), 1u);
  ASSERT_EQ(lists[3].size(), 1u);
  EXPECT_EQ(lists[1][0].object_index, 0);
  EXPECT_EQ(lists[3][0].object_index, 1);
  EXPECT_EQ(lists[3][0].label, 3);
  EXPECT_EQ(lists[3][0].points.size(), 150u);  // the union, each pixel once
  EXPECT_EQ(lists[1][0].points.size(), 20u);   // shared pixels go to both labels
  EXPECT_TRUE(lists[1][0].points[0].isApprox(Vector3d((12 - 320.0) / 500, (8 - 240.0) / 500, 1)));
  EXPECT_EQ(cv::countNonZero(masks.at(3)), 150);
  // Row-major order: the first point is pixel (0, 0).
  EXPECT_TRUE(lists[3][0].points[0].isApprox(Vector3d(-320.0 / 500, -240.0 / 500, 1)));
}

TEST(MaskPoints, ZeroDepthLabelsUnknownLabelsAndLaterBatchImages) {
  const cv::Mat depth = Depth(0);
  const std::vector<std::vector<nm::Object>> objects = {
      {Detection(0, cv::Rect(0, 0, 5, 5)), Detection(7, cv::Rect(0, 0, 5, 5))},
      {Detection(1, cv::Rect(0, 0, 5, 5))}};
  bm::LabelMasks masks;
  const auto lists = bm::MasksToBasePoints(objects, depth, kK, Eigen::Quaterniond::Identity(),
                                           Vector3d::Zero(), 2, masks);
  ASSERT_EQ(lists[0].size(), 1u);  // present, without valid depth
  EXPECT_TRUE(lists[0][0].points.empty());
  EXPECT_TRUE(lists[1].empty());  // second batch image not read
  EXPECT_EQ(masks.size(), 1u);    // label 7 has no slot and is skipped
  EXPECT_TRUE(masks.count(0));

  bm::LabelMasks none;
  const auto empty = bm::MasksToBasePoints({}, depth, kK, Eigen::Quaterniond::Identity(),
                                           Vector3d::Zero(), 2, none);
  EXPECT_EQ(empty.size(), 2u);
  EXPECT_TRUE(none.empty());
}

TEST(MaskPoints, SizeMismatchAndWrongDepthTypeThrow) {
  const std::vector<std::vector<nm::Object>> objects = {
      {Detection(0, cv::Rect(0, 0, 5, 5), {640, 480})}};
  bm::LabelMasks masks;
  try {
    bm::MasksToBasePoints(objects, Depth(1000, {1280, 720}), kK, Eigen::Quaterniond::Identity(),
                          Vector3d::Zero(), 2, masks);
    FAIL() << "expected a size mismatch";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Mask and depth size mismatch.");
  }
  cv::Mat float_depth(480, 640, CV_32FC1, cv::Scalar(1.0f));
  EXPECT_THROW(bm::MasksToBasePoints(objects, float_depth, kK, Eigen::Quaterniond::Identity(),
                                     Vector3d::Zero(), 2, masks),
               std::invalid_argument);
}
