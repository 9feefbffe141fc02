// The optimiser's direct kd-tree search against pcl::KdTreeFLANN, whose tree
// it mirrors: the same neighbour and squared distance for every query.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "dedode/pose_opt.h"
#include "nearest_index.h"

namespace nuvexia::perception::dedode {
namespace {

TEST(NearestIndex, FindsWhatKdTreeFlannFinds) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto cloud = std::make_shared<PointCloudXYZ>();
  for (int i = 0; i < 3000; ++i) cloud->push_back({u(rng), u(rng), 0.25f * u(rng)});
  // Duplicates (ties, decided the same way) and points the tree leaves out.
  for (int i = 0; i < 200; ++i) cloud->push_back(cloud->points[static_cast<size_t>(i * 7)]);
  cloud->points[5] = {nan, 0.0f, 0.0f};
  cloud->points[1500] = {0.0f, std::numeric_limits<float>::infinity(), 0.0f};
  cloud->is_dense = false;

  KdTree tree(true);
  tree.setInputCloud(cloud);
  const NearestIndex index(*cloud);
  for (int q = 0; q < 20000; ++q) {
    // Queries inside the cloud, beyond it, and exactly on its points.
    pcl::PointXYZ p(1.5f * u(rng), 1.5f * u(rng), 1.5f * u(rng));
    if (q % 10 == 0) p = cloud->points[static_cast<size_t>(q / 10 % 1000) + 6];
    std::vector<int> expected(1);
    std::vector<float> expected_sq(1);
    ASSERT_EQ(tree.nearestKSearch(p, 1, expected, expected_sq), 1);
    int found = -1;
    float sq = -1.0f;
    ASSERT_TRUE(index.Nearest(p.x, p.y, p.z, &found, &sq));
    ASSERT_EQ(found, expected[0]) << q;
    ASSERT_EQ(sq, expected_sq[0]) << q;
  }
  int found = -1;
  float sq = 0.0f;
  EXPECT_FALSE(NearestIndex(PointCloudXYZ()).Nearest(0.0f, 0.0f, 0.0f, &found, &sq));
}

}  // namespace
}  // namespace nuvexia::perception::dedode
