#include "segmentation/geometry/plane.h"

#include <cmath>

#include <gtest/gtest.h>

namespace bm = nuvexia::perception::segmentation;
namespace bd = nuvexia::perception::segmentation;
using Eigen::Vector3d;

namespace plane_test {

// The reference axes of an upright toilet facing -x.
const Vector3d kUp(0, 0, 1);
const Vector3d kIn(-1, 0, 0);

class PlaneTest : public testing::Test {};

// Square patch of side `side`, `n` x `n` samples, on the plane through origin spanned by a, b.
std::vector<Vector3d> Patch(const Vector3d& origin, const Vector3d& a, const Vector3d& b,
                            double side, int n) {
  std::vector<Vector3d> pts;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      pts.push_back(origin + a * (side * i / (n - 1)) + b * (side * j / (n - 1)));
  return pts;
}

bd::LabeledPointCloud Group(int label, std::vector<Vector3d> pts) {
  bd::LabeledPointCloud g;
  g.label = label;
  g.points = std::move(pts);
  return g;
}

TEST_F(PlaneTest, AdjustNormalDirectionFacesUpOrInward) {
  struct Case {
    Vector3d in, out;
  };
  const Case cases[] = {
      {{0, 0, -1}, {0, 0, 1}},
      {{0.6, 0, -0.8}, {-0.6, 0, 0.8}},  // 36.87 degrees from up: faces up
      {{1, 0, 0}, {-1, 0, 0}},           // 90 degrees: faces inward
      {{-0.8, 0, 0.6}, {-0.8, 0, 0.6}},  // 53.13 degrees, already inward
      {{0.8, 0, -0.6}, {-0.8, 0, 0.6}},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(bm::AdjustNormalDirection(c.in, kUp, kIn).isApprox(c.out)) << c.in.transpose();
}

TEST_F(PlaneTest, AdjustNormalDirectionFollowsTheGivenAxes) {
  const Vector3d up(0, 1, 0), in(0, 0, 1);
  EXPECT_TRUE(bm::AdjustNormalDirection(Vector3d(0, -1, 0), up, in).isApprox(Vector3d(0, 1, 0)));
  EXPECT_TRUE(bm::AdjustNormalDirection(Vector3d(0, 0, -1), up, in).isApprox(Vector3d(0, 0, 1)));
}

TEST_F(PlaneTest, PitchIsTheAngleToBaseZ) {
  EXPECT_DOUBLE_EQ(bm::ComputePitchDeg({0, 0, 1}), 0.0);
  EXPECT_DOUBLE_EQ(bm::ComputePitchDeg({1, 0, 0}), 90.0);
  EXPECT_DOUBLE_EQ(bm::ComputePitchDeg({0, 0, -1}), 180.0);
  EXPECT_DOUBLE_EQ(bm::ComputePitchDeg({0, 0, 1.0 + 1e-12}), 0.0);
}

TEST_F(PlaneTest, RansacNormalOfAPlaneAndOfDegenerateSets) {
  const auto flat = Patch({0, 0, 0.5}, {1, 0, 0}, {0, 1, 0}, 0.3, 20);
  const Vector3d n = bm::EstimatePlaneNormalRANSAC(flat);
  EXPECT_NEAR(std::abs(n.z()), 1.0, 1e-6);

  std::vector<Vector3d> line;
  for (int i = 0; i < 50; ++i) line.push_back(Vector3d(0.01 * i, 0, 0));
  EXPECT_EQ(bm::EstimatePlaneNormalRANSAC(line), Vector3d::Zero());
  EXPECT_EQ(bm::EstimatePlaneNormalRANSAC({Vector3d(0, 0, 0), Vector3d(1, 0, 0)}),
            Vector3d::Zero());
}

TEST_F(PlaneTest, FixedPlaneNormalBySvd) {
  const std::vector<Vector3d> square = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  EXPECT_NEAR(std::abs(bm::EstimateFixedPlaneNormal(square).z()), 1.0, 1e-12);

  const std::vector<Vector3d> tilted = {
      {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, 0.5, 0}, {0.2, 0.3, 0.5}};
  const Vector3d n = bm::EstimateFixedPlaneNormal(tilted);
  EXPECT_NEAR(std::abs(n.dot(Vector3d(1, 1, 1).normalized())), 1.0, 1e-9);

  std::vector<Vector3d> moved = tilted;
  for (auto& p : moved) p += Vector3d(5, -3, 2);
  EXPECT_NEAR(std::abs(bm::EstimateFixedPlaneNormal(moved).dot(n)), 1.0, 1e-9);

  EXPECT_EQ(bm::EstimateFixedPlaneNormal({Vector3d(0, 0, 0), Vector3d(1, 0, 0)}), Vector3d::Zero());
}

TEST_F(PlaneTest, MajorClassTakesItsBestFineClassAndOrientsTheNormal) {
  // Fine 0 (lid front) 10x10 points, fine 1 (lid back) 20x20, both major 0;
  // fine 2 is a tilted seat plane (normal ~(-0.6, 0, 0.8)), major 1.
  std::vector<std::vector<bd::LabeledPointCloud>> lists(4);
  lists[0].push_back(Group(0, Patch({0, 0, 0.40}, {1, 0, 0}, {0, 1, 0}, 0.3, 10)));
  lists[1].push_back(Group(1, Patch({0, 0, 0.45}, {1, 0, 0}, {0, 1, 0}, 0.3, 20)));
  lists[2].push_back(Group(2, Patch({1, 0, 0.4}, {0.8, 0, 0.6}, {0, 1, 0}, 0.3, 20)));
  const std::unordered_map<int, int> merged = {{0, 0}, {1, 0}, {2, 1}, {3, 1}};

  const auto results = bm::ExtractMajorClassPlanes(lists, merged, {}, kUp, kIn);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].major_id, 0);
  EXPECT_EQ(results[0].fine_id, 1);
  EXPECT_EQ(results[0].points.size(), 400u);
  EXPECT_TRUE(results[0].normal.isApprox(Vector3d(0, 0, 1), 1e-4));
  EXPECT_NEAR(results[0].centroid.z(), 0.45, 1e-6);
  EXPECT_TRUE((results[0].local_frame.block<3, 1>(0, 3).isApprox(results[0].centroid)));
  EXPECT_EQ(results[1].major_id, 1);
  EXPECT_EQ(results[1].fine_id, 2);
  EXPECT_TRUE(results[1].normal.isApprox(Vector3d(-0.6, 0, 0.8), 1e-4));
  EXPECT_NEAR(results[1].pitch_deg, 36.87, 0.01);

  // Ignoring fine 1 leaves fine 0 for the lid.
  const auto without = bm::ExtractMajorClassPlanes(lists, merged, {1}, kUp, kIn);
  ASSERT_FALSE(without.empty());
  EXPECT_EQ(without[0].fine_id, 0);
}

TEST_F(PlaneTest, CropKeepsOnlyPointsNearTheLargestCluster) {
  // A dense patch plus a dense blob 0.5 m away: the blob is a smaller cluster
  // outside the grown box and is cropped although it is dense.
  auto pts = Patch({0, 0, 0.4}, {1, 0, 0}, {0, 1, 0}, 0.3, 30);
  const auto blob = Patch({0.8, 0, 0.4}, {1, 0, 0}, {0, 1, 0}, 0.1, 15);
  pts.insert(pts.end(), blob.begin(), blob.end());
  std::vector<std::vector<bd::LabeledPointCloud>> lists(1);
  lists[0].push_back(Group(0, pts));
  const auto results = bm::ExtractMajorClassPlanes(lists, {{0, 0}}, {}, kUp, kIn);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].points.size(), 900u);
}

TEST_F(PlaneTest, MajorClassIsDroppedWhenItsPointsCannotCarryAPlane) {
  const std::unordered_map<int, int> merged = {{0, 0}};
  auto run = [&](std::vector<Vector3d> pts) {
    std::vector<std::vector<bd::LabeledPointCloud>> lists(1);
    lists[0].push_back(Group(0, std::move(pts)));
    return bm::ExtractMajorClassPlanes(lists, merged, {}, kUp, kIn);
  };
  // 9 points: below the candidate gate.
  EXPECT_TRUE(run(Patch({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.02, 3)).empty());
  // Enough points but all inside one voxel: no cluster, hence no box.
  EXPECT_TRUE(run(Patch({0.001, 0.001, 0.001}, {1, 0, 0}, {0, 1, 0}, 0.015, 10)).empty());
  // A long line of points clusters fine but has no plane.
  std::vector<Vector3d> line;
  for (int i = 0; i < 400; ++i) line.push_back(Vector3d(0.0025 * i, 0, 0.4));
  EXPECT_TRUE(run(line).empty());
  // Fine classes missing from merged_classes reach no major class.
  std::vector<std::vector<bd::LabeledPointCloud>> lists(2);
  lists[1].push_back(Group(1, Patch({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.3, 20)));
  EXPECT_TRUE(bm::ExtractMajorClassPlanes(lists, merged, {}, kUp, kIn).empty());
}

}  // namespace plane_test
