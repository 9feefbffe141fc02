#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <Eigen/Geometry>

#include "tf2/buffer_core.h"
#include "tf2_eigen/tf2_eigen.hpp"

namespace {

using tf2::BufferCore;
using tf2::timeFromSec;

geometry_msgs::msg::TransformStamped link(const std::string& parent, const std::string& child,
                                          double stamp, Eigen::Vector3d t, double yaw = 0.0) {
  Eigen::Isometry3d iso = Eigen::Isometry3d::Identity();
  iso.translate(t);
  iso.rotate(Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()));
  auto msg = tf2::eigenToTransform(iso);
  msg.header.frame_id = parent;
  msg.child_frame_id = child;
  const auto ns = tf2::timeFromSec(stamp).time_since_epoch().count();
  msg.header.stamp.sec = static_cast<int32_t>(ns / 1000000000);
  msg.header.stamp.nanosec = static_cast<uint32_t>(ns % 1000000000);
  return msg;
}

Eigen::Vector3d apply(const geometry_msgs::msg::TransformStamped& t, const Eigen::Vector3d& p) {
  return tf2::transformToEigen(t) * p;
}

double stampSec(const geometry_msgs::msg::TransformStamped& t) {
  return t.header.stamp.sec + t.header.stamp.nanosec * 1e-9;
}

void expectNear(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  EXPECT_TRUE(a.isApprox(b, 1e-9) || (a - b).norm() < 1e-9)
      << a.transpose() << " vs " << b.transpose();
}

// world <- base <- camera, and base <- lidar: a small robot.
class ThreeFrameTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(buffer.setTransform(link("world", "base", 1.0, {1, 0, 0}), "test"));
    ASSERT_TRUE(buffer.setTransform(link("base", "camera", 1.0, {0, 1, 0}, M_PI / 2), "test"));
    ASSERT_TRUE(buffer.setTransform(link("base", "lidar", 1.0, {0, 0, 2}), "test"));
  }
  BufferCore buffer;
};

TEST_F(ThreeFrameTree, ChainsUpDownAndAcrossTheTree) {
  const auto world_from_camera = buffer.lookupTransform("world", "camera", timeFromSec(1.0));
  EXPECT_EQ(world_from_camera.header.frame_id, "world");
  EXPECT_EQ(world_from_camera.child_frame_id, "camera");
  // camera x axis points along base y; base sits at x = 1 in the world.
  expectNear(apply(world_from_camera, {1, 0, 0}), {1, 2, 0});

  const auto camera_from_world = buffer.lookupTransform("camera", "world", timeFromSec(1.0));
  expectNear(apply(camera_from_world, {1, 2, 0}), {1, 0, 0});

  // Siblings meet at their common parent.
  const auto camera_from_lidar = buffer.lookupTransform("camera", "lidar", timeFromSec(1.0));
  expectNear(apply(camera_from_lidar, {0, 0, 0}), {-1, 0, 2});

  const auto identity = buffer.lookupTransform("lidar", "lidar", timeFromSec(1.0));
  expectNear(apply(identity, {3, 4, 5}), {3, 4, 5});
}

TEST_F(ThreeFrameTree, ErrorsNameTheirKind) {
  EXPECT_THROW(buffer.lookupTransform("world", "nowhere", tf2::TimePointZero),
               tf2::LookupException);
  EXPECT_THROW(buffer.lookupTransform("", "base", tf2::TimePointZero),
               tf2::InvalidArgumentException);
  EXPECT_THROW(buffer.lookupTransform("/world", "base", tf2::TimePointZero),
               tf2::InvalidArgumentException);

  ASSERT_TRUE(buffer.setTransform(link("map", "odom", 1.0, {0, 0, 0}), "test"));
  EXPECT_THROW(buffer.lookupTransform("world", "odom", timeFromSec(1.0)),
               tf2::ConnectivityException);

  std::string why;
  EXPECT_FALSE(buffer.canTransform("map", "camera", timeFromSec(1.0), &why));
  EXPECT_NE(why.find("not part of the same tree"), std::string::npos) << why;
  EXPECT_TRUE(buffer.canTransform("lidar", "camera", timeFromSec(1.0)));
}

TEST(BufferCore, RefusesMalformedTransforms) {
  BufferCore buffer;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    geometry_msgs::msg::TransformStamped msg;
  };
  auto bad_quaternion = link("a", "b", 1, {0, 0, 0});
  bad_quaternion.transform.rotation.w = 2.0;
  std::vector<Case> cases = {
      {"empty child", link("a", "", 1, {0, 0, 0})},
      {"empty parent", link("", "b", 1, {0, 0, 0})},
      {"own parent", link("a", "a", 1, {0, 0, 0})},
      {"own parent after the slash", link("/a", "a", 1, {0, 0, 0})},
      {"only a slash", link("/", "b", 1, {0, 0, 0})},
      {"NaN translation", link("a", "b", 1, {nan, 0, 0})},
      {"quaternion not unit", bad_quaternion},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(buffer.setTransform(c.msg, "test")) << c.what;
  }
  EXPECT_TRUE(buffer.getAllFrameNames().empty());
}

TEST(BufferCore, InterpolatesBetweenStampsAndRefusesToExtrapolate) {
  BufferCore buffer;
  ASSERT_TRUE(buffer.setTransform(link("world", "base", 1.0, {0, 0, 0}, 0.0), "test"));
  ASSERT_TRUE(buffer.setTransform(link("world", "base", 2.0, {2, 0, 0}, M_PI / 2), "test"));

  const auto mid = buffer.lookupTransform("world", "base", timeFromSec(1.5));
  EXPECT_DOUBLE_EQ(stampSec(mid), 1.5);
  // Half way: x = 1 and a 45 degree turn (SLERP).
  expectNear(apply(mid, {0, 0, 0}), {1, 0, 0});
  expectNear(apply(mid, {1, 0, 0}), {1 + std::sqrt(0.5), std::sqrt(0.5), 0});

  // Time zero means the latest data.
  const auto latest = buffer.lookupTransform("world", "base", tf2::TimePointZero);
  EXPECT_DOUBLE_EQ(stampSec(latest), 2.0);

  try {
    buffer.lookupTransform("world", "base", timeFromSec(2.5));
    FAIL() << "no exception";
  } catch (const tf2::ExtrapolationException& e) {
    EXPECT_NE(std::string(e.what()).find("into the future"), std::string::npos) << e.what();
  }
  try {
    buffer.lookupTransform("base", "world", timeFromSec(0.5));
    FAIL() << "no exception";
  } catch (const tf2::ExtrapolationException& e) {
    EXPECT_NE(std::string(e.what()).find("into the past"), std::string::npos) << e.what();
  }
}

TEST(BufferCore, TimeTravelThroughAFixedFrame) {
  // The robot drove 2 m along x between t=1 and t=2: where is the spot it
  // stood on at t=1, seen from where it is at t=2?
  BufferCore buffer;
  ASSERT_TRUE(buffer.setTransform(link("world", "base", 1.0, {0, 0, 0}), "test"));
  ASSERT_TRUE(buffer.setTransform(link("world", "base", 2.0, {2, 0, 0}), "test"));
  const auto t =
      buffer.lookupTransform("base", timeFromSec(2.0), "base", timeFromSec(1.0), "world");
  expectNear(apply(t, {0, 0, 0}), {-2, 0, 0});
  EXPECT_THROW(buffer.lookupTransform("base", timeFromSec(3.0), "base", timeFromSec(1.0), "world"),
               tf2::ExtrapolationException);
}

TEST(BufferCore, StaticLinksHoldAtEveryTimeInAChainWithDynamicOnes) {
  BufferCore buffer;
  ASSERT_TRUE(buffer.setTransform(link("base", "camera", 0.0, {0, 0, 1}), "test", true));
  ASSERT_TRUE(buffer.setTransform(link("world", "base", 5.0, {0, 0, 0}), "test"));
  ASSERT_TRUE(buffer.setTransform(link("world", "base", 6.0, {1, 0, 0}), "test"));

  const auto at = buffer.lookupTransform("world", "camera", timeFromSec(5.5));
  expectNear(apply(at, {0, 0, 0}), {0.5, 0, 1});
  EXPECT_DOUBLE_EQ(stampSec(at), 5.5);
  EXPECT_DOUBLE_EQ(stampSec(buffer.lookupTransform("world", "camera", tf2::TimePointZero)), 6.0);

  // Only static links: any time works, time zero gives stamp zero.
  expectNear(apply(buffer.lookupTransform("base", "camera", timeFromSec(1234.0)), {0, 0, 0}),
             {0, 0, 1});
  EXPECT_EQ(stampSec(buffer.lookupTransform("base", "camera", tf2::TimePointZero)), 0.0);

  // clear() forgets dynamic data only.
  buffer.clear();
  EXPECT_TRUE(buffer.canTransform("base", "camera", timeFromSec(9.0)));
  EXPECT_FALSE(buffer.canTransform("world", "camera", timeFromSec(5.5)));
}

TEST(BufferCore, LatestCommonTimeIsTheOldestNewestStampOfTheChain) {
  BufferCore buffer;
  for (double t : {1.0, 2.0, 3.0}) {
    ASSERT_TRUE(buffer.setTransform(link("world", "base", t, {t, 0, 0}), "test"));
  }
  ASSERT_TRUE(buffer.setTransform(link("base", "arm", 1.5, {0, 0, 0}), "test"));
  ASSERT_TRUE(buffer.setTransform(link("base", "arm", 2.5, {0, 1, 0}), "test"));
  const auto t = buffer.lookupTransform("world", "arm", tf2::TimePointZero);
  EXPECT_DOUBLE_EQ(stampSec(t), 2.5);
  expectNear(apply(t, {0, 0, 0}), {2.5, 1, 0});
  // The link below the common ancestor alone decides: "arm" and "base".
  EXPECT_DOUBLE_EQ(stampSec(buffer.lookupTransform("base", "arm", tf2::TimePointZero)), 2.5);
}

TEST(BufferCore, CacheKeepsOnlyItsWindow) {
  BufferCore buffer(tf2::durationFromSec(10.0));
  for (int t = 0; t <= 20; ++t) {
    ASSERT_TRUE(buffer.setTransform(link("world", "base", t, {double(t), 0, 0}), "test"));
  }
  EXPECT_TRUE(buffer.canTransform("world", "base", timeFromSec(10.0)));
  EXPECT_THROW(buffer.lookupTransform("world", "base", timeFromSec(5.0)),
               tf2::ExtrapolationException);
  // Data from before the window is refused rather than silently kept.
  EXPECT_FALSE(buffer.setTransform(link("world", "base", 3.0, {0, 0, 0}), "test"));
  // Out-of-order data inside the window is placed by its stamp.
  ASSERT_TRUE(buffer.setTransform(link("world", "base", 15.5, {100, 0, 0}), "test"));
  expectNear(apply(buffer.lookupTransform("world", "base", timeFromSec(15.5)), {0, 0, 0}),
             {100, 0, 0});
}

TEST(BufferCore, UnlinkedChainPartOutsideTheDataDoesNotMatter) {
  // "world <- base" has stale data; a lookup between two children of base
  // never needs it.
  BufferCore buffer;
  ASSERT_TRUE(buffer.setTransform(link("world", "base", 1.0, {0, 0, 0}), "test"));
  ASSERT_TRUE(buffer.setTransform(link("base", "a", 50.0, {1, 0, 0}), "test"));
  ASSERT_TRUE(buffer.setTransform(link("base", "b", 50.0, {0, 1, 0}), "test"));
  expectNear(apply(buffer.lookupTransform("a", "b", timeFromSec(50.0)), {0, 0, 0}), {-1, 1, 0});
}

TEST(BufferCore, ALoopInTheTreeIsReportedNotFollowedForever) {
  BufferCore buffer;
  ASSERT_TRUE(buffer.setTransform(link("a", "b", 1.0, {0, 0, 0}), "test"));
  ASSERT_TRUE(buffer.setTransform(link("b", "c", 1.0, {0, 0, 0}), "test"));
  ASSERT_TRUE(buffer.setTransform(link("c", "a", 1.0, {0, 0, 0}), "test"));
  ASSERT_TRUE(buffer.setTransform(link("x", "y", 1.0, {0, 0, 0}), "test"));
  EXPECT_THROW(buffer.lookupTransform("y", "a", timeFromSec(1.0)), tf2::LookupException);
}

double translationX(const geometry_msgs::msg::TransformStamped& t) {
  return t.transform.translation.x;
}

TEST(BufferCore, FrameToItselfIsTheIdentityEvenWhenUnknown) {
  BufferCore buffer;
  const auto t = buffer.lookupTransform("camera", "camera", timeFromSec(7.0));
  expectNear(apply(t, {1, 2, 3}), {1, 2, 3});
  EXPECT_DOUBLE_EQ(stampSec(t), 7.0);
  EXPECT_EQ(stampSec(buffer.lookupTransform("camera", "camera", tf2::TimePointZero)), 0.0);
  EXPECT_TRUE(buffer.canTransform("camera", "camera", timeFromSec(7.0)));
  // The two-time form still checks every frame it is given.
  EXPECT_THROW(
      buffer.lookupTransform("camera", timeFromSec(1.0), "camera", timeFromSec(1.0), "camera"),
      tf2::LookupException);
}

TEST(BufferCore, AcceptsRoundedQuaternionsAndTf1FrameNames) {
  BufferCore buffer;
  struct Case {
    const char* what;
    double z, w;
    bool stored;
  };
  // Squared norms: 0.99998, 1.0099, 1.0201 (tolerance 1e-2).
  const std::vector<Case> cases = {{"four digits", 0.7071, 0.7071, true},
                                   {"just inside", 0.0, std::sqrt(1.0099), true},
                                   {"just outside", 0.0, std::sqrt(1.0201), false}};
  for (const auto& c : cases) {
    auto t = link("/world", "/base", 1.0, {1, 0, 0});
    t.transform.rotation.z = c.z;
    t.transform.rotation.w = c.w;
    BufferCore fresh;
    EXPECT_EQ(fresh.setTransform(t, "test"), c.stored) << c.what;
    if (!c.stored) continue;
    const auto back = fresh.lookupTransform("world", "base", timeFromSec(1.0));
    const auto& q = back.transform.rotation;
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0, 1e-12) << c.what;
    EXPECT_EQ(fresh.getAllFrameNames(), (std::vector<std::string>{"base", "world"})) << c.what;
  }
}

TEST(BufferCore, ErrorKindsOfTwoTimeLookupsAndClearedLinks) {
  BufferCore buffer;
  ASSERT_TRUE(buffer.setTransform(link("world", "base", 1.0, {0, 0, 0}), "test"));
  ASSERT_TRUE(buffer.setTransform(link("world", "base", 2.0, {2, 0, 0}), "test"));
  const auto t1 = timeFromSec(1.0);
  // Target and source are checked before the fixed frame.
  EXPECT_THROW(buffer.lookupTransform("base", t1, "nowhere", t1, ""), tf2::LookupException);
  EXPECT_THROW(buffer.lookupTransform("base", t1, "world", t1, "nowhere"), tf2::LookupException);
  EXPECT_THROW(buffer.lookupTransform("base", t1, "world", t1, ""), tf2::InvalidArgumentException);

  buffer.clear();
  EXPECT_THROW(buffer.lookupTransform("world", "base", t1), tf2::ExtrapolationException);
  EXPECT_THROW(buffer.lookupTransform("base", t1, "base", timeFromSec(2.0), "world"),
               tf2::ExtrapolationException);
  EXPECT_THROW(buffer.lookupTransform("world", "base", tf2::TimePointZero),
               tf2::ConnectivityException);
  EXPECT_TRUE(buffer._frameExists("base"));
}

// A resent stamp: a lookup at it and interpolation from it to a later stamp
// see the newest value, interpolation from an earlier stamp towards it the
// first one, and at the oldest stamp the first one wins.
TEST(BufferCore, RepeatedStampsActLikeTf2sCache) {
  BufferCore buffer;
  const std::vector<std::pair<double, double>> sent = {{1.0, 0}, {2.0, 2},   {2.0, 20},
                                                       {3.0, 4}, {1.0, 100}, {2.0, 30}};
  for (const auto& [stamp, x] : sent) {
    ASSERT_TRUE(buffer.setTransform(link("world", "base", stamp, {x, 0, 0}), "test"));
  }
  struct Row {
    double at, x;
  };
  const std::vector<Row> rows = {{2.0, 30}, {1.5, 51}, {2.5, 17}, {1.0, 0}, {3.0, 4}};
  for (const auto& r : rows) {
    EXPECT_DOUBLE_EQ(translationX(buffer.lookupTransform("world", "base", timeFromSec(r.at))), r.x)
        << "at " << r.at;
  }
}

}  // namespace
