#include "segmentation/geometry/voxel_grid.h"

#include <limits>
#include <numeric>

#include <gtest/gtest.h>
#include <pcl/filters/voxel_grid.h>

#include "segmentation/geometry/cloud_utils.h"

namespace bm = nuvexia::perception::segmentation;
using Eigen::Vector3d;

namespace {

// A tilted 0.3 m square sampled every 3 mm, offset from the voxel lattice.
bm::PointList TiltedSquare() {
  bm::PointList pts;
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 100; ++j)
      pts.emplace_back(0.013 + 0.003 * i, -0.4 + 0.003 * j, 0.5 + 0.0012 * i);
  return pts;
}

}  // namespace

TEST(VoxelGrid, SameVoxelsAsPclWhereItsIndicesFit) {
  const bm::CloudPtr cloud = bm::eigenVectorToPCL(TiltedSquare());
  pcl::VoxelGrid<pcl::PointXYZ> reference;
  reference.setInputCloud(cloud);
  reference.setLeafSize(0.02f, 0.02f, 0.02f);
  pcl::PointCloud<pcl::PointXYZ> expected;
  reference.filter(expected);

  const bm::VoxelCells cells = bm::VoxeliseWithCounts(*cloud, 0.02);
  ASSERT_EQ(cells.centroids->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_LT(
        (cells.centroids->points[i].getVector3fMap() - expected.points[i].getVector3fMap()).norm(),
        1e-5f)
        << i;
  }
  EXPECT_EQ(std::accumulate(cells.counts.begin(), cells.counts.end(), size_t{0}), cloud->size());
  EXPECT_EQ(bm::voxelDownsample(cloud, 0.02)->size(), expected.size());
}

TEST(VoxelGrid, FarAndInvalidPointsKeepTheGrid) {
  // A few readings 60 m away make the 2 cm grid's extent overflow 32-bit
  // voxel indices; the grid must still reduce the cloud, not pass it back.
  bm::PointList pts = TiltedSquare();
  const size_t near_voxels = bm::voxelDownsample(bm::eigenVectorToPCL(pts), 0.02)->size();
  pts.emplace_back(60.0, -30.0, 0.0);
  pts.emplace_back(60.0, 30.0, 0.0);
  pts.emplace_back(-60.0, 0.0, 40.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  pts.emplace_back(nan, 0.0, 0.0);
  pts.emplace_back(0.0, std::numeric_limits<double>::infinity(), 0.0);

  const bm::VoxelCells cells = bm::VoxeliseWithCounts(pts, 0.02);
  EXPECT_EQ(cells.centroids->size(), near_voxels + 3);
  EXPECT_EQ(std::accumulate(cells.counts.begin(), cells.counts.end(), size_t{0}), pts.size() - 2);
  EXPECT_EQ(bm::voxelDownsample(bm::eigenVectorToPCL(pts), 0.02)->size(), near_voxels + 3);
  EXPECT_TRUE(bm::VoxeliseWithCounts(pts, 0.0).centroids->empty());
}

TEST(VoxelGrid, LargestClusterIsTheOneHoldingMostPoints) {
  // A dense patch (0.2 m square every 1 mm: 40000 points in 100 voxels) and a
  // thin strip far from it (one point per 1 cm over 3 m: 300 points in 150
  // voxels). Counted in voxels the strip would win.
  bm::PointList pts;
  for (int i = 0; i < 200; ++i)
    for (int j = 0; j < 200; ++j) pts.emplace_back(0.0005 + 0.001 * i, 0.0005 + 0.001 * j, 0.001);
  for (int k = 0; k < 300; ++k) pts.emplace_back(2.005 + 0.01 * k, 1.001, 0.001);

  const bm::PointList kept = bm::voxelizeAndKeepLargestCluster(pts, 0.02, 30);
  ASSERT_EQ(kept.size(), 100u);
  for (const Vector3d& p : kept) EXPECT_LT(p.x(), 0.25);
}
