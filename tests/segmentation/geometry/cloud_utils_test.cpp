#include "segmentation/geometry/cloud_utils.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace bm = nuvexia::perception::segmentation;
using Eigen::Vector3d;

namespace {

// n x n grid of points spaced `spacing` apart in the plane z = z0, starting at origin.
bm::PointList Grid(const Vector3d& origin, int n, double spacing) {
  bm::PointList pts;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) pts.push_back(origin + Vector3d(i * spacing, j * spacing, 0.0));
  return pts;
}

}  // namespace

TEST(CloudUtils, BoxesExpandAndCropInclusively) {
  const bm::AABB one = bm::computeAABB({Vector3d(1, 2, 3)});
  EXPECT_EQ(one.min, Vector3d(1, 2, 3));
  EXPECT_EQ(one.max, Vector3d(1, 2, 3));

  const bm::AABB box =
      bm::computeAABB({Vector3d(1, 0, 1), Vector3d(0, 1, 0), Vector3d(0.5, 0.5, 0.5)});
  EXPECT_EQ(box.min, Vector3d(0, 0, 0));
  EXPECT_EQ(box.max, Vector3d(1, 1, 1));
  const bm::AABB grown = bm::expandAABB(box, 0.05);
  EXPECT_TRUE(grown.min.isApprox(Vector3d::Constant(-0.05)));
  EXPECT_TRUE(grown.max.isApprox(Vector3d::Constant(1.05)));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const bm::PointList kept = bm::cropPointCloudByAABB(
      {Vector3d(1, 1, 1), Vector3d(1.0001, 0, 0), Vector3d(nan, 0.5, 0.5), Vector3d(0, 0, 0)}, box);
  ASSERT_EQ(kept.size(), 2u);  // face point and corner kept, outside and NaN dropped
  EXPECT_EQ(kept[0], Vector3d(1, 1, 1));
  EXPECT_EQ(kept[1], Vector3d(0, 0, 0));
}

TEST(CloudUtils, PointToPlaneDistanceAndMoves) {
  struct Case {
    Vector3d normal;
    double expected;
  };
  for (const Case& c : {Case{{0, 0, 2}, 2.0}, Case{{0, 0, -2}, -2.0}, Case{{0, 0, 0}, 0.0}}) {
    EXPECT_DOUBLE_EQ(bm::CalculatePointToPlaneDistance({0, 0, 3}, {0, 0, 1}, c.normal), c.expected);
  }
  EXPECT_TRUE(bm::MovePointToPlane({1, 2, 3}, {0, 0, 1}, {0, 0, 5}).isApprox(Vector3d(1, 2, 1)));
  EXPECT_TRUE(bm::MovePointAlongNormal({0, 0, 0}, {0, 3, 0}, 0.5).isApprox(Vector3d(0, 0.5, 0)));
  EXPECT_EQ(bm::MovePointAlongNormal({1, 1, 1}, {0, 0, 0}, 5.0),
            Vector3d(1, 1, 1));  // zero normal: no move
}

TEST(CloudUtils, RadiusFilterCountsOnlyStrictlyCloserNeighbours) {
  const bm::PointList pair = {Vector3d(0, 0, 0), Vector3d(0.1, 0, 0)};
  EXPECT_TRUE(bm::RadiusFilter(pair, 0.1, 1).empty());
  EXPECT_EQ(bm::RadiusFilter(pair, 0.11, 1).size(), 2u);
  EXPECT_EQ(bm::RadiusFilter(pair, 0.01, 0).size(), 2u);
  EXPECT_TRUE(bm::RadiusFilter({}, 0.1, 1).empty());

  // A lone point far from a dense patch goes, the patch stays, both filters agree.
  bm::PointList pts = Grid(Vector3d::Zero(), 5, 0.01);
  pts.push_back(Vector3d(1, 1, 1));
  EXPECT_EQ(bm::RadiusFilter(pts, 0.03, 2).size(), 25u);
  EXPECT_EQ(bm::FilterRadiusPCL(pts, 0.03, 2).size(), 25u);
}

TEST(CloudUtils, ConversionsKeepOrderAndShape) {
  const bm::PointList pts = {Vector3d(0.5, -1, 2), Vector3d(3, 4, 5)};
  const bm::CloudPtr cloud = bm::eigenVectorToPCL_ptr(pts);
  EXPECT_EQ(cloud->width, 2u);
  EXPECT_EQ(cloud->height, 1u);
  EXPECT_EQ(bm::pclToEigenVector(cloud), pts);
}

TEST(CloudUtils, LargestClusterOfTwoPatches) {
  bm::PointList pts = Grid(Vector3d::Zero(), 10, 0.01);          // 100 points
  const bm::PointList small = Grid(Vector3d(1, 0, 0), 6, 0.01);  // 36 points, far away
  pts.insert(pts.end(), small.begin(), small.end());
  const bm::CloudPtr cloud = bm::eigenVectorToPCL(pts);

  EXPECT_EQ(bm::extractClusters(cloud, 0.015, 10, 1000).size(), 2u);
  EXPECT_EQ(bm::getLargestCluster(cloud, 0.015, 10, 1000)->size(), 100u);
  EXPECT_EQ(bm::extractLargestCluster(cloud, 0.015, 10, 1000)->size(), 100u);

  testing::internal::CaptureStderr();
  EXPECT_TRUE(bm::getLargestCluster(cloud, 0.015, 200, 1000)->empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Warning] No cluster found.\n");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(bm::extractLargestCluster(cloud, 0.015, 200, 1000)->empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(CloudUtils, VoxelizeKeepsTheLargestClusterOfVoxelPoints) {
  // 20 points inside one 2 cm voxel make one grid point: below any cluster size.
  bm::PointList tight;
  for (int i = 0; i < 20; ++i) tight.push_back(Vector3d(0.001 + 0.0005 * i, 0.001, 0.001));
  EXPECT_TRUE(bm::voxelizeAndKeepLargestCluster(tight, 0.02, 30).empty());
  EXPECT_TRUE(bm::voxelizeAndKeepLargestCluster({}, 0.02, 30).empty());

  // A 0.3 m square sampled every 5 mm: 15 x 15 occupied voxels, all one cluster.
  const bm::PointList square = Grid(Vector3d(0.001, 0.001, 0.001), 60, 0.005);
  const bm::PointList grid = bm::voxelizeAndKeepLargestCluster(square, 0.02, 30);
  EXPECT_EQ(grid.size(), 225u);
}
