// The hinge geometry every user shares: a turn about the hinge moves a
// point's angle by the turn, the surface direction lies at its angle, and
// the plane angle of that direction is the plane step's signed angle.
#include <gtest/gtest.h>

#include <cmath>

#include "toilet_status_points/hinge_geometry.h"
#include "toilet_status_points/plane_step.h"

namespace hinge_geometry_test {
namespace {

namespace tsp = nuvexia::perception::toilet_status_points;

// A tilted hinge, its frame on the part's scale starting at `ref1_deg`.
tsp::HingeFrame TiltedHinge(float ref1_deg) {
  tsp::HingeFrame h;
  h.point = Eigen::Vector3f(-0.8f, 0.3f, 0.45f);
  h.n = Eigen::Vector3f(0.9f, 0.3f, 0.05f).normalized();
  const Eigen::Vector3f up = Eigen::Vector3f::UnitZ();
  // The part lying at ref1_deg: across the hinge, horizontal-ish.
  h.ref1 = up.cross(h.n).normalized();
  h.ref1 = Eigen::AngleAxisf(tsp::DegToRad(ref1_deg), h.n) * h.ref1;
  h.ref2 = h.n.cross(h.ref1);
  h.ref1_deg = ref1_deg;
  return h;
}

TEST(HingeGeometry, TurnsAnglesAndDirectionsAgree) {
  const tsp::HingeFrame h = TiltedHinge(2.0f);
  const Eigen::Vector3f p = h.point + 0.2f * h.n + 0.35f * h.ref1;
  EXPECT_NEAR(tsp::PointAngleDeg(h, p), 2.0f, 1e-4f);
  for (const float turn_deg : {-30.0f, 17.5f, 95.0f, 110.0f}) {
    SCOPED_TRACE(turn_deg);
    const Eigen::Vector3f q = tsp::TurnAboutHinge(h.point, h.n, p, tsp::DegToRad(turn_deg));
    EXPECT_NEAR(tsp::PointAngleDeg(h, q), 2.0f + turn_deg, 1e-3f);
    EXPECT_NEAR((q - h.point).dot(h.n), 0.2f, 1e-5f);  // the turn keeps the position along it
    const tsp::HingeCoords c = tsp::AboutHinge(h, p);
    EXPECT_LT((tsp::TurnedTo(h, c, tsp::DegToRad(turn_deg)) - q).norm(), 1e-5f);
    const Eigen::Vector3f dir = tsp::SurfaceDirection(h, 2.0f + turn_deg);
    EXPECT_NEAR(tsp::PointAngleDeg(h, h.point + dir), 2.0f + turn_deg, 1e-3f);
    EXPECT_NEAR(dir.norm(), 1.0f, 1e-5f);
  }
  // On the axis, or about a hinge without a direction, a point has no angle.
  EXPECT_TRUE(std::isnan(tsp::PointAngleDeg(h, h.point + 0.3f * h.n)));
  tsp::HingeFrame none = h;
  none.n = Eigen::Vector3f(0.1f, 0.0f, 0.0f);
  EXPECT_TRUE(std::isnan(tsp::PointAngleDeg(none, p)));
}

// The plane angle of a surface direction is what the plane step measures
// for the plane through the hinge along it: 0 lying, 90 standing, and +30
// for the normal (0, -sin 30, cos 30) about a hinge along +x.
TEST(HingeGeometry, PlaneAngleOfADirectionIsThePlaneStepsAngle) {
  const Eigen::Vector3f up = Eigen::Vector3f::UnitZ();
  const Eigen::Vector3f x = Eigen::Vector3f::UnitX();
  const tsp::HingeFrame h = TiltedHinge(0.0f);
  for (const float deg : {0.0f, 30.0f, 90.0f, 110.0f, -10.0f}) {
    SCOPED_TRACE(deg);
    const Eigen::Vector3f dir = tsp::SurfaceDirection(h, deg);
    EXPECT_NEAR(tsp::PlaneAngleOfDirection(up, h.n, dir), deg, 1e-3f);
    float step_deg = 0.0f;
    ASSERT_TRUE(tsp::SignedAngleAroundAxis(up, h.n.cross(dir), h.n, step_deg));
    EXPECT_NEAR(step_deg, deg, 1e-3f);
  }
  const Eigen::Vector3f normal(0.0f, -0.5f, std::sqrt(3.0f) / 2.0f);
  const Eigen::Vector3f along = normal.cross(x);  // x cross along = normal
  EXPECT_NEAR(tsp::PlaneAngleOfDirection(up, x, along), 30.0f, 1e-3f);
  EXPECT_TRUE(std::isnan(tsp::PlaneAngleOfDirection(x, x, along)));
}

}  // namespace
}  // namespace hinge_geometry_test
