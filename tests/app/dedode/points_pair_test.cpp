#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "buff_builders.h"
#include "dedode/dedode_inference.h"
#include "fixture_keypoint_dataset/keypoint_dataset.h"
#include "test_support.h"

namespace nuvexia::perception::dedode {
namespace {

using dedode_test::Buff;
using Points = std::vector<Eigen::Vector3f>;

constexpr int kRows = 48, kCols = 64;

DedodeLoc::CameraInfoData Camera() {
  DedodeLoc::CameraInfoData cam;
  cam.K = (cv::Mat_<float>(3, 3) << 50, 0, 32, 0, 50, 24, 0, 0, 1);
  return cam;
}

// Detector keypoint (normalised to [-1, 1]) of a pixel.
std::pair<float, float> Normalised(float x, float y) {
  return {2.0f * x / kCols - 1.0f, 2.0f * y / kRows - 1.0f};
}

class PointsPair : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keypoints 0..3 at pixels (32,24), (42,24), (32,14), (60,40); keypoint 4 is off the image.
    for (auto [x, y] : {std::pair{32.f, 24.f}, {42.f, 24.f}, {32.f, 14.f}, {60.f, 40.f}}) {
      auto [kx, ky] = Normalised(x, y);
      keypoints_.insert(keypoints_.end(), {kx, ky});
    }
    keypoints_.insert(keypoints_.end(), {1.5f, 0.0f});
    depth_.at<uint16_t>(40, 60) = 0;  // keypoint 3 has no depth
  }

  bool Run(std::vector<int32_t> inds_a, std::vector<int32_t> inds_b, int valid_len,
           int max_kp_num = 1000, bool use_init_loc = false,
           DedodeLoc::CameraPose pose = DedodeLoc::CameraPose()) {
    auto ia = Buff(inds_a), ib = Buff(inds_b), kp = Buff(keypoints_);
    return loc_.GetPointsPair(ia, kp, ib, map_, valid_len, max_kp_num, kRows, kCols, depth_,
                              Camera(), use_init_loc, pose, cam_out_, map_out_);
  }

  DedodeLoc loc_;
  std::vector<float> keypoints_;
  cv::Mat depth_ = cv::Mat(kRows, kCols, CV_16UC1, cv::Scalar(1000));  // 1 m
  Points map_ = {{0, 0, 1}, {0.2f, 0, 1}, {0, -0.2f, 1}, {5, 5, 5}};
  Points cam_out_, map_out_;
};

TEST_F(PointsPair, LiftsMatchesWithDepthAndIntrinsics) {
  ASSERT_TRUE(Run({0, 1, 2}, {0, 1, 2}, 3));
  ASSERT_EQ(cam_out_.size(), 3u);
  EXPECT_TRUE(cam_out_[0].isApprox(Eigen::Vector3f(0, 0, 1), 1e-5f));
  EXPECT_TRUE(cam_out_[1].isApprox(Eigen::Vector3f(0.2f, 0, 1), 1e-5f));
  EXPECT_TRUE(cam_out_[2].isApprox(Eigen::Vector3f(0, -0.2f, 1), 1e-5f));
  EXPECT_EQ(map_out_, (Points{map_[0], map_[1], map_[2]}));
}

TEST_F(PointsPair, DropsWhatCannotBeLiftedAndReadsNothingOutOfBounds) {
  const struct {
    const char* name;
    std::vector<int32_t> inds_a, inds_b;
    int valid_len, max_kp_num;
    size_t expected;
  } cases[] = {
      {"valid_len above max_kp_num", {0, 1, 2}, {0, 1, 2}, 3, 2, 2},
      {"valid_len above the index buffers", {0, 1}, {0, 1}, 1000000, 1000000, 2},
      {"negative valid_len", {0, 1}, {0, 1}, -5, 1000, 0},
      {"A index beyond the keypoints", {0, 99, -1}, {0, 1, 2}, 3, 1000, 1},
      {"B index beyond the map points", {0, 1, 2}, {0, 4, -3}, 3, 1000, 1},
      {"keypoint outside the image", {4, 0}, {0, 0}, 2, 1000, 1},
      {"keypoint without depth", {3, 0}, {3, 0}, 2, 1000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Run(c.inds_a, c.inds_b, c.valid_len, c.max_kp_num));
    EXPECT_EQ(cam_out_.size(), c.expected);
    EXPECT_EQ(map_out_.size(), c.expected);
  }
}

TEST_F(PointsPair, InitialPoseDropsPairsFartherThanTheThreshold) {
  // Pairs 1 and 2 are swapped matches, 0.28 m apart under the initial pose.
  ASSERT_TRUE(Run({0, 1, 2}, {0, 2, 1}, 3, 1000, true));
  EXPECT_EQ(map_out_, (Points{map_[0]}));
  ASSERT_TRUE(Run({0, 1, 2}, {0, 2, 1}, 3, 1000, false));
  EXPECT_EQ(map_out_.size(), 3u);
}

TEST_F(PointsPair, LibraryErrorsAreReportedAsFailure) {
  depth_ = cv::Mat(kRows, kCols, CV_32FC1, cv::Scalar(1.0f));
  dedode_test::LogCapture log;
  EXPECT_FALSE(Run({0}, {0}, 1));
  EXPECT_THAT(log.Lines("ERROR"),
              ::testing::ElementsAre(::testing::StartsWith("get points pair exception")));
}

TEST(CalcPairError, TrimmedMeanOfTheSmallestDistances) {
  const struct {
    size_t n;
    float ratio;
    size_t kept;
  } cases[] = {{50, 0.7f, 50}, {120, 0.7f, 100}, {1000, 0.7f, 700}, {30, 1.5f, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    DedodeLoc loc;
    loc.config().error_ratio = c.ratio;
    Points cam, map;
    for (size_t i = 0; i < c.n; ++i) {  // distance i + 1, shuffled order
      const float d = static_cast<float>((i * 7919) % c.n + 1);
      cam.emplace_back(1, 2, 3);
      map.emplace_back(1 + d, 2, 3);
    }
    const float expected = (static_cast<float>(c.kept) + 1.0f) / 2.0f;
    EXPECT_NEAR(loc.CalcPairError(cam, map, {}), expected, 1e-3f * expected);
  }
  DedodeLoc loc;
  EXPECT_TRUE(std::isnan(loc.CalcPairError({}, {}, {})));
}

TEST(GetPointsFromTransformation, KeepsPointsWithinOneImageAroundTheView) {
  dedode_test::ScratchDir root("dedode_gpft");
  fixture::KeypointDataSet set = fixture::SmallDataSet(5);
  set.points = {{0, 0, 1}, {0, 0, 0.05f}, {0, 0, -1}, {3, 0, 1}, {1, 0, 1}};
  fixture::WriteKeypointDataSet(fixture::MappingDataFolder(root.str(), "c", "open"), set);
  DedodeLoc loc;
  loc.config().toilet_data_path = root.str();
  ASSERT_TRUE(loc.ReadDataSet("c", "open"));

  DedodeLoc::DedodeData frame;
  frame.color = cv::Mat(kRows, kCols, CV_8UC3);
  Points points;
  std::vector<Eigen::VectorXf> descs;
  EXPECT_TRUE(loc.GetPointsFromTransformation(frame, Camera(), points, descs));
  // Too near, behind, and u = 182 beyond two image widths are left out; u = 82 is kept.
  EXPECT_EQ(points, (Points{set.points[0], set.points[4]}));
  ASSERT_EQ(descs.size(), 2u);
  EXPECT_EQ(descs[1], set.descriptions[4]);
}

}  // namespace
}  // namespace nuvexia::perception::dedode
