// Outline frame and target placement of the grasp correction service.
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "flexlid/adaptive_nohandle_grasp_generator.h"
#include "log_capture.h"

namespace {

using nuvexia::perception::adaptive::AdaptiveFrame;
using nuvexia::perception::adaptive::build;
using nuvexia::perception::adaptive::fill_profile_gaps;
using nuvexia::perception::adaptive::place_target;
using nuvexia::perception::adaptive::profile_percentile;
using nuvexia::perception::adaptive::smooth_profile;

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Axes the frame should find for a plane of normal n: base x projected into
// the plane, e2 towards base +y.
void TruthAxes(const Eigen::Vector3d& n, Eigen::Vector3d& e1, Eigen::Vector3d& e2) {
  const Eigen::Vector3d x = Eigen::Vector3d::UnitX();
  e1 = (x - x.dot(n) * n).normalized();
  e2 = n.cross(e1).normalized();
  if (e2.y() < 0) e2 = -e2;
}

// An annulus of radii 0.15..0.25 m around centre in the plane of normal n,
// radius drawn uniformly (so the 5th and 95th percentile radii are 0.155 and
// 0.245 m), angle uniformly, with 1 mm of noise across the plane.
std::vector<Eigen::Vector3d> Annulus(const Eigen::Vector3d& centre, const Eigen::Vector3d& n,
                                     int count) {
  Eigen::Vector3d e1, e2;
  TruthAxes(n, e1, e2);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> radius(0.15, 0.25);
  std::uniform_real_distribution<double> angle(0.0, 2 * kPi);
  std::normal_distribution<double> noise(0.0, 0.001);
  std::vector<Eigen::Vector3d> points;
  for (int i = 0; i < count; ++i) {
    const double r = radius(rng);
    const double a = angle(rng);
    points.push_back(centre + r * std::cos(a) * e1 + r * std::sin(a) * e2 + noise(rng) * n);
  }
  return points;
}

TEST(AdaptiveFrame, TiltedAnnulusGivesItsEdgesAxesAndTarget) {
  const Eigen::Vector3d centre(0.6, -0.1, 0.45);
  const struct {
    const char* name;
    Eigen::Vector3d normal;
  } cases[] = {
      {"level", Eigen::Vector3d::UnitZ()},
      {"tilted towards x", Eigen::Vector3d(std::sin(30 * kDeg), 0, std::cos(30 * kDeg))},
      {"tilted both ways", Eigen::Vector3d(0.3, -0.4, 0.85).normalized()},
      // A hinged-up lid: the plane is nearly upright.
      {"nearly upright", Eigen::Vector3d(0.95, 0.1, 0.2).normalized()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AdaptiveFrame frame = build(Annulus(centre, c.normal, 20000));
    ASSERT_TRUE(frame.ok) << frame.message;
    EXPECT_EQ(frame.num_points, 20000);
    ASSERT_EQ(frame.inner_profile.size(), 360u);
    ASSERT_EQ(frame.outer_profile.size(), 360u);
    EXPECT_NEAR(Median(frame.inner_profile), 0.155, 0.005);
    EXPECT_NEAR(Median(frame.outer_profile), 0.245, 0.005);

    EXPECT_GE(frame.e2.dot(Eigen::Vector3d::UnitY()), 0.0);
    EXPECT_NEAR(frame.e1.cross(frame.e2).dot(frame.e3_normal), 1.0, 1e-9);  // right-handed
    EXPECT_NEAR(frame.e1.dot(frame.e2), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(frame.e3_normal.dot(c.normal)), 1.0, 1e-3);

    Eigen::Vector3d e1, e2;
    TruthAxes(c.normal, e1, e2);
    const double r = 0.155 + 0.98 * (0.245 - 0.155);
    const Eigen::Vector3d expected = centre + r * e2;  // 90 degrees from e1
    EXPECT_LT((place_target(frame, 90 * kDeg, 0.98) - expected).norm(), 0.005);
  }
}

TEST(AdaptiveFrame, PlaneAcrossBaseXTakesBaseYAsFirstAxis) {
  std::vector<Eigen::Vector3d> points;
  for (int i = 0; i < 400; ++i) {
    const double a = i * 2 * kPi / 400;
    const double r = 0.15 + 0.1 * (i % 5) / 4.0;
    points.emplace_back(0.5, r * std::cos(a), 0.4 + r * std::sin(a));
  }
  const AdaptiveFrame frame = build(points);
  ASSERT_TRUE(frame.ok);
  EXPECT_NEAR(std::abs(frame.e1.y()), 1.0, 1e-9);
  EXPECT_NEAR(std::abs(frame.e3_normal.x()), 1.0, 1e-9);
}

TEST(AdaptiveFrame, TooFewPointsOrNoFilledBinFail) {
  const auto on_circle = [](const std::vector<double>& degrees) {
    std::vector<Eigen::Vector3d> points;
    for (const double d : degrees) {
      points.emplace_back(0.2 * std::cos(d * kDeg), 0.2 * std::sin(d * kDeg), 0.0);
    }
    return points;
  };
  {
    records_test::LogCapture log;
    const AdaptiveFrame frame = build(on_circle({0, 40, 80, 120, 160, 200, 240}));
    EXPECT_FALSE(frame.ok);
    EXPECT_EQ(frame.message, "点数不足(<8), 无法构建自适应帧");
    EXPECT_TRUE(log.Contains("自适应帧构建失败: 点数不足(<8), 无法构建自适应帧 (n=7)"));
  }
  // Three of eight points lie within 4 degrees of one bin (the set is
  // symmetric, so its mean is the circle's centre): enough.
  EXPECT_TRUE(build(on_circle({0, 1, 2, 90, 180, 181, 182, 270})).ok);
  // Eight points, no three within one window.
  {
    records_test::LogCapture log;
    const AdaptiveFrame frame = build(on_circle({0, 45, 90, 135, 180, 225, 270, 315}));
    EXPECT_FALSE(frame.ok);
    EXPECT_EQ(frame.message, "所有角箱为空, 无法估计轮廓");
    EXPECT_EQ(frame.num_points, 0);
    EXPECT_TRUE(log.Contains("自适应帧构建失败: 所有角箱为空, 无法估计轮廓"));
  }
}

TEST(AdaptiveFrame, DownsampleUsesCellMeans) {
  nuvexia::perception::adaptive::AdaptiveFrameSettings settings;
  settings.voxel_size = 0.01;
  std::vector<Eigen::Vector3d> points;
  // Every point twice, 1 mm apart inside one cell: the cell means remain.
  for (int i = 0; i < 360; i += 2) {
    const Eigen::Vector3d p(0.2 * std::cos(i * kDeg), 0.2 * std::sin(i * kDeg), 0.0051);
    points.push_back(p);
    points.push_back(p + Eigen::Vector3d(0, 0, 0.001));
  }
  const AdaptiveFrame frame = build(points, settings);
  ASSERT_TRUE(frame.ok);
  EXPECT_LT(frame.num_points, 180 + 1);
  EXPECT_NEAR(frame.center.z(), 0.0056, 1e-9);
}

TEST(AdaptiveProfile, PercentileGapsSmoothingAndAngleWrap) {
  EXPECT_NEAR(profile_percentile({1.0, 2.0, 4.0}, 5.0), 1.1, 1e-12);
  EXPECT_NEAR(profile_percentile({1.0, 2.0, 4.0}, 95.0), 3.8, 1e-12);
  EXPECT_EQ(profile_percentile({2.5}, 95.0), 2.5);
  // The profile step selects instead of sorting: same values, any order.
  for (const double p : {0.0, 5.0, 50.0, 95.0, 100.0}) {
    std::vector<double> radii{4.0, 1.0, 2.0, 2.0, 9.0, 0.5};
    const std::vector<double> sorted{0.5, 1.0, 2.0, 2.0, 4.0, 9.0};
    EXPECT_DOUBLE_EQ(nuvexia::perception::adaptive::detail::SelectPercentile(radii, p),
                     profile_percentile(sorted, p));
  }

  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(fill_profile_gaps({nan, nan, nan}).empty());
  EXPECT_EQ(fill_profile_gaps({nan, 3.0, nan, nan}), (std::vector<double>{3, 3, 3, 3}));
  // A half ring: bins 1 and 5 of 8 filled; the gap 6, 7, 0 is bridged across
  // the seam from 5 (value 5) to 9 = 1 + 8 (value 1).
  const std::vector<double> filled = fill_profile_gaps({nan, 1, nan, nan, nan, 5, nan, nan});
  const std::vector<double> expected{2, 1, 2, 3, 4, 5, 4, 3};
  ASSERT_EQ(filled.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(filled[i], expected[i]) << i;

  // Smoothing: a spike of 15 at bin 0 of 40 spreads over the window.
  std::vector<double> spike(40, 0.0);
  spike[0] = 15.0;
  const struct {
    int window;
    int reach;  // bins on each side that get a share
    double share;
  } windows[] = {{15, 7, 1.0}, {4, 2, 3.0}, {1, 0, 15.0}, {0, 0, 15.0}};
  for (const auto& w : windows) {
    SCOPED_TRACE(w.window);
    const std::vector<double> smoothed = smooth_profile(spike, w.window);
    EXPECT_DOUBLE_EQ(smoothed[0], w.share);
    EXPECT_DOUBLE_EQ(smoothed[w.reach], w.share);
    EXPECT_DOUBLE_EQ(smoothed[40 - std::max(w.reach, 1)], w.reach == 0 ? 0.0 : w.share);
    EXPECT_DOUBLE_EQ(smoothed[w.reach + 1], 0.0);
  }

  // Target placement: bin i holds inner i mm, outer i mm + 0.1 m.
  AdaptiveFrame frame;
  frame.ok = true;
  for (int i = 0; i < 360; ++i) {
    frame.inner_profile.push_back(i * 0.001);
    frame.outer_profile.push_back(i * 0.001 + 0.1);
  }
  const struct {
    double deg;
    double ratio;
    double radius;
  } targets[] = {
      {90, 0.0, 0.090},  {90, 1.0, 0.190},  {90, 0.98, 0.188}, {359.6, 0.0, 0.0},
      {-90, 0.0, 0.270}, {450, 0.0, 0.090}, {400, 0.0, 0.040},
  };
  for (const auto& t : targets) {
    SCOPED_TRACE(t.deg);
    const Eigen::Vector3d p = place_target(frame, t.deg * kDeg, t.ratio);
    EXPECT_NEAR(p.norm(), t.radius, 1e-9);
    if (t.radius > 0) {
      EXPECT_NEAR(std::atan2(p.y(), p.x()), std::remainder(t.deg * kDeg, 2 * kPi), 1e-9);
    }
  }
}

}  // namespace
