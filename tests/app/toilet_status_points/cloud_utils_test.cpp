#include <gtest/gtest.h>

#include <cmath>

#include "log_capture.h"
#include "toilet_status_points/cloud_utils.h"
#include "toilet_status_points/hinge_geometry.h"

namespace {

namespace tsp = nuvexia::perception::toilet_status_points;

tsp::Cloud Grid(int n, float spacing) {
  tsp::Cloud c;
  for (int i = 0; i < n; ++i) c.push_back(pcl::PointXYZ(i * spacing, 0.0f, 0.0f));
  return c;
}

TEST(VoxelFilter, RefusesFewerThanTenPointsAndMayFilterInPlace) {
  tsp_test::LogCapture log;
  tsp::Cloud out = Grid(3, 1.0f);
  EXPECT_FALSE(tsp::VoxelFilter(Grid(9, 1.0f), out, 0.05f));
  EXPECT_TRUE(log.Has("ERROR", "pc in size 9 too small"));
  EXPECT_EQ(out.size(), 3u);  // untouched

  tsp::Cloud cloud = Grid(10, 0.01f);  // all within two 5 cm voxels
  ASSERT_TRUE(tsp::VoxelFilter(cloud, cloud, 0.05f));
  EXPECT_EQ(cloud.size(), 2u);

  // Points without a position go nowhere, whatever the cloud's dense flag
  // says: they would reach the registration's searches.
  tsp::Cloud with_nan = Grid(10, 0.01f);
  with_nan[3].y = NAN;
  with_nan[6].z = -INFINITY;
  with_nan.is_dense = true;
  ASSERT_TRUE(tsp::VoxelFilter(with_nan, out, 0.05f));
  EXPECT_EQ(out.size(), 2u);
  for (const auto& p : out.points) EXPECT_TRUE(p.getVector3fMap().allFinite());
}

TEST(CalcDepthCell, WindowEdgesAnglesAndKeys) {
  const tsp::DepthCellParams p = tsp::CacheDepthCellParams(0.5f, 0.5f, 0.05f, 8.0f);
  struct Case {
    const char* label;
    Eigen::Vector3f v;
    bool ok;
    int az;
    int el;
  };
  const float res = tsp::DegToRad(0.5f);
  const Case cases[] = {
      {"at the minimum range", {0.05f, 0, 0}, true, 0, 0},
      {"just below the minimum", {0.0499f, 0, 0}, false, 0, 0},
      {"at the maximum range", {8.0f, 0, 0}, true, 0, 0},
      {"straight up", {0, 0, 1.0f}, true, 0, static_cast<int>(std::floor((tsp::kPi / 2) / res))},
      {"slightly negative azimuth", {1.0f, -std::tan(tsp::DegToRad(0.1f)), 0}, true, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int az = 99;
    int el = 99;
    float range = -1.0f;
    EXPECT_EQ(tsp::CalcDepthCell(c.v, p, az, el, range), c.ok);
    EXPECT_FLOAT_EQ(range, c.v.norm());
    if (c.ok) {
      EXPECT_EQ(az, c.az);
      EXPECT_EQ(el, c.el);
    } else {
      EXPECT_EQ(az, 99);
    }
  }
  // The elevation's 32 bits stay unsigned in the low half.
  EXPECT_EQ(tsp::DepthCellKey(-1, -1), static_cast<int64_t>(0xFFFFFFFFFFFFFFFFull));
  EXPECT_EQ(tsp::DepthCellKey(1, -1), static_cast<int64_t>(0x00000001FFFFFFFFull));
  // A zero resolution is raised to 1e-4 rad.
  EXPECT_FLOAT_EQ(tsp::CacheDepthCellParams(0.0f, 0.5f, 0.05f, 8.0f).az_res, 1e-4f);
}

TEST(DepthMap, KeepsNearestRangePerCell) {
  const tsp::DepthCellParams p = tsp::CacheDepthCellParams(0.5f, 0.5f, 0.05f, 8.0f);
  tsp::DepthMap map;
  const Eigen::Vector3f origin(1, 1, 1);
  EXPECT_TRUE(tsp::AddToDepthMap(origin + Eigen::Vector3f(2, 0, 0), origin, p, map));
  EXPECT_FALSE(tsp::AddToDepthMap(origin + Eigen::Vector3f(1.5f, 0, 0), origin, p, map));
  EXPECT_FALSE(tsp::AddToDepthMap(origin + Eigen::Vector3f(3, 0, 0), origin, p, map));
  ASSERT_EQ(map.size(), 1u);
  EXPECT_FLOAT_EQ(map.begin()->second, 1.5f);
}

TEST(CalcProjectedArea, RectangleOnTheAxisWithAndWithoutExtraPoints) {
  // 0.4 m along the axis (x through the origin), 0.3 m away from it.
  const Eigen::Vector3f axis(1, 0, 0);
  const Eigen::Vector3f point(0, 0, 0);
  tsp::Cloud corners;
  for (auto [s, r] : {std::pair{0.0f, 0.0f}, {0.4f, 0.0f}, {0.4f, 0.3f}, {0.0f, 0.3f}}) {
    corners.push_back(pcl::PointXYZ(s, 0.0f, r));
  }
  EXPECT_NEAR(tsp::CalcProjectedArea(corners, axis, point), 0.12f, 1e-6f);

  tsp::Cloud busy = corners;
  busy.push_back(pcl::PointXYZ(0.2f, 0.0f, 0.15f));          // interior
  busy.push_back(pcl::PointXYZ(0.2f, 0.0f, 0.0f));           // on an edge
  busy.push_back(pcl::PointXYZ(0.4f, 0.0f, 0.1f));           // on an edge
  busy.push_back(pcl::PointXYZ(0.1f, -0.3f, 0.0f));          // other side of the axis: r = 0.3
  busy.push_back(pcl::PointXYZ(0.3f, std::nanf(""), 0.0f));  // not finite: left out
  EXPECT_NEAR(tsp::CalcProjectedArea(busy, axis, point), 0.12f, 1e-6f);

  tsp::Cloud two;
  two.push_back(corners[0]);
  two.push_back(corners[2]);
  EXPECT_EQ(tsp::CalcProjectedArea(two, axis, point), 0.0f);
}

}  // namespace
