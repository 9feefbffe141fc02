// The optimiser's nearest-point search against pcl::KdTreeFLANN, whose tree
// it mirrors: the same neighbour and squared distance for every query, whether
// a cell, the kd-tree or a point's memo of its last search settles it.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <limits>
#include <random>

#include "dedode/pose_opt.h"
#include "fixture_keypoint_dataset/plane_world.h"
#include "cell_grid.h"
#include "nearest_index.h"

namespace nuvexia::perception::dedode {
namespace {

// What KdTreeFLANN answers for `p`, next to the index's answer.
void ExpectSameAsTree(const KdTree& tree, const NearestIndex& index, const pcl::PointXYZ& p,
                      NearestIndex::Memo* memo = nullptr) {
  std::vector<int> expected(1);
  std::vector<float> expected_sq(1);
  ASSERT_EQ(tree.nearestKSearch(p, 1, expected, expected_sq), 1);
  int found = -1;
  float sq = -1.0f;
  ASSERT_TRUE(index.Nearest(p.x, p.y, p.z, &found, &sq, memo));
  ASSERT_EQ(found, expected[0]) << p;
  ASSERT_EQ(sq, expected_sq[0]) << p;
}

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
    ExpectSameAsTree(tree, index, p);
  }
  int found = -1;
  float sq = 0.0f;
  EXPECT_FALSE(NearestIndex(PointCloudXYZ()).Nearest(0.0f, 0.0f, 0.0f, &found, &sq));
  EXPECT_FALSE(index.Nearest(nan, 0.0f, 0.0f, &found, &sq));
  // No query that is not finite finds a point, with or without a memo.
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(index.Nearest(0.0f, inf, 0.0f, &found, &sq));
  EXPECT_FALSE(index.Nearest(0.0f, 0.0f, -inf, &found, &sq));
  NearestIndex::Memo memo;
  ASSERT_TRUE(index.Nearest(0.5f, 0.5f, 0.5f, &found, &sq, &memo));
  EXPECT_FALSE(index.Nearest(0.5f, nan, 0.5f, &found, &sq, &memo));
  EXPECT_FALSE(index.Nearest(inf, 0.5f, 0.5f, &found, &sq, &memo));
}

// Exact ties: a lattice of 0.5 m (sums exact in float) queried on the points
// between 2, 4 and 8 lattice points; clouds with a single position or a far
// outlier.
TEST(NearestIndex, TiesAndSinglePositionsGoTheTreesWay) {
  auto lattice = std::make_shared<PointCloudXYZ>();
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      for (int k = 0; k < 3; ++k) lattice->push_back({0.5f * i, 0.5f * j, 0.5f * k});
    }
  }
  auto one = std::make_shared<PointCloudXYZ>();
  one->push_back({0.3f, -0.2f, 0.1f});
  auto copies = std::make_shared<PointCloudXYZ>(*one);
  copies->push_back(one->points[0]);
  copies->push_back(one->points[0]);
  // A far point stretches the grid's box beyond any use: the tree answers all.
  auto stretched = std::make_shared<PointCloudXYZ>(*lattice);
  stretched->push_back({1000.0f, 1000.0f, 1000.0f});
  // Fine spacing, far along one axis: a grid of that spacing would take
  // billions of cells.
  auto thin = std::make_shared<PointCloudXYZ>();
  for (int i = 0; i < 1000; ++i)
    thin->push_back({0.001f * (i % 10), 0.001f * (i / 10 % 10), 0.001f * (i / 100)});
  thin->push_back({10000.0f, 0.0f, 0.0f});
  for (const auto& cloud : {lattice, one, copies, stretched, thin}) {
    KdTree tree(true);
    tree.setInputCloud(cloud);
    const NearestIndex index(*cloud);
    NearestIndex::Memo memo;
    for (float x = -0.25f; x <= 2.75f; x += 0.25f) {
      for (float y = -0.25f; y <= 2.75f; y += 0.25f) {
        for (float z = -0.25f; z <= 1.25f; z += 0.25f) {
          ExpectSameAsTree(tree, index, {x, y, z});
          ExpectSameAsTree(tree, index, {x, y, z}, &memo);
        }
      }
    }
  }
}

// However long and fine a cloud, the grid keeps to a few million cells.
TEST(CellGrid, BoundsItsCells) {
  std::vector<float> line;
  for (int i = 0; i < 1000; ++i)
    line.insert(line.end(), {0.001f * static_cast<float>(i), 0.0f, 0.0f});
  line.insert(line.end(), {1.0e5f, 0.0f, 0.0f});
  const CellGrid grid(line, 0.002);
  EXPECT_LE(grid.cells(), 4000000u);
  EXPECT_GT(grid.cell(), 0.002);
}

// Camera points of the plane world (1 cm lattice walls meeting in duplicated
// edges) moved by a solve-like walk of poses: small steps with memos that
// settle most searches, jumps that must not trust them, a step that is not a
// number in between.
TEST(NearestIndex, MemosOfMovingPointsChangeNoAnswer) {
  const fixture::PlaneWorld world = fixture::MakePlaneWorld();
  auto means = std::make_shared<PointCloudXYZ>();
  for (const auto& m : world.plane_means) means->push_back({m.x(), m.y(), m.z()});
  std::mt19937 rng(3);
  std::normal_distribution<double> n(0.0, 1.0);
  for (const auto& cloud : {world.world_cloud, means}) {
    KdTree tree(true);
    tree.setInputCloud(cloud);
    const NearestIndex index(*cloud);
    std::vector<NearestIndex::Memo> memos(world.camera_cloud->size());
    Eigen::Isometry3d pose = fixture::Perturb(world.camera_pose, 0.05, 3.0);
    for (int step = 0; step < 40; ++step) {
      SCOPED_TRACE(step);
      const double scale = step % 13 == 12 ? 0.05 : 0.003 / (1 + step);
      const Eigen::Vector3d turn(n(rng), n(rng), n(rng));
      pose = Eigen::Translation3d(scale * Eigen::Vector3d(n(rng), n(rng), n(rng))) * pose *
             Eigen::AngleAxisd(scale, turn.normalized());
      for (size_t i = 0; i < memos.size(); ++i) {
        const Eigen::Vector3f q =
            (pose * world.camera_cloud->points[i].getVector3fMap().cast<double>()).cast<float>();
        ExpectSameAsTree(tree, index, {q.x(), q.y(), q.z()}, &memos[i]);
        if (step == 20) {
          int found = -1;
          float sq = 0.0f;
          const float nan = std::numeric_limits<float>::quiet_NaN();
          EXPECT_FALSE(index.Nearest(nan, q.y(), q.z(), &found, &sq, &memos[i]));
        }
      }
    }
  }
}

}  // namespace
}  // namespace nuvexia::perception::dedode
