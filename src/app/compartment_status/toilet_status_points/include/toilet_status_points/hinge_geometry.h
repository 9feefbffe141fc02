// Geometry about a part's hinge, shared by the engine, the state machines
// and the tests: one value of pi, degree and radian conversions, a point's
// angle about the hinge, a turn about the hinge and the direction in which
// the part's surface leaves the hinge at a given angle.
//
// Angle scale: the part's angle scale is the plane angle the engine reports,
// in degrees. `ref1` points from the axis towards the part lying at
// `ref1_deg` (the task's min_angle_deg for the engine's hinge), `ref2` is
// 90 degrees further (hinge direction x ref1), so a point at angle theta
// from ref1 lies at ref1_deg + theta on the part's scale.
#pragma once

#include <cmath>
#include <limits>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "toilet_status_points/records.h"

namespace nuvexia::perception::toilet_status_points {

// Single precision, as the engine computes its angles.
inline constexpr float kPi = 3.1415927f;

constexpr float DegToRad(float deg) { return deg * kPi / 180.0f; }
constexpr float RadToDeg(float rad) { return rad * 180.0f / kPi; }

struct HingeFrame {
  Eigen::Vector3f point = Eigen::Vector3f::Zero();  // on the axis
  Eigen::Vector3f n = Eigen::Vector3f::Zero();      // unit axis direction
  Eigen::Vector3f ref1 = Eigen::Vector3f::Zero();   // across the axis, at ref1_deg
  Eigen::Vector3f ref2 = Eigen::Vector3f::Zero();   // n x ref1
  float ref1_deg = 0.0f;
};

inline HingeFrame HingeFrameOf(const HingeInfo& h) {
  return {h.hinge_axis_point, h.hinge_axis_n, h.axis_ref1, h.axis_ref2, h.min_angle_deg};
}

// Where a point lies about the hinge: its angle from ref1 (radians), its
// position along the axis, its part across the axis and its foot on it.
struct HingeCoords {
  float theta_rad = 0.0f;
  float along = 0.0f;
  Eigen::Vector3f radial = Eigen::Vector3f::Zero();
  Eigen::Vector3f foot = Eigen::Vector3f::Zero();
};

// The hinge direction is used as stored (the engine's is unit length).
inline HingeCoords AboutHinge(const HingeFrame& h, const Eigen::Vector3f& x) {
  HingeCoords c;
  const Eigen::Vector3f d = x - h.point;
  c.along = d.dot(h.n);
  c.radial = d - c.along * h.n;
  c.foot = h.point + c.along * h.n;
  c.theta_rad = std::atan2(c.radial.dot(h.ref2), c.radial.dot(h.ref1));
  return c;
}

// Angle of `x` about the hinge on the part's scale (degrees, ref1_deg - 180
// to ref1_deg + 180). NaN for a hinge direction shorter than 0.5 or a point
// within 0.1 mm of the axis.
inline float PointAngleDeg(const HingeFrame& h, const Eigen::Vector3f& x) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float len = h.n.norm();
  if (!(len > 0.5f)) return kNaN;
  const Eigen::Vector3f n = h.n / len;
  const Eigen::Vector3f v = x - h.point;
  const Eigen::Vector3f v_perp = v - v.dot(n) * n;
  if (!(v_perp.norm() > 1e-4f)) return kNaN;
  return RadToDeg(std::atan2(v_perp.dot(h.ref2), v_perp.dot(h.ref1))) + h.ref1_deg;
}

// `x` turned by `angle_rad` about the line through `axis_point` along the
// unit `axis_n`, positive by the right-hand rule.
inline Eigen::Vector3f TurnAboutHinge(const Eigen::Vector3f& axis_point,
                                      const Eigen::Vector3f& axis_n, const Eigen::Vector3f& x,
                                      float angle_rad) {
  return axis_point + Eigen::AngleAxisf(angle_rad, axis_n) * (x - axis_point);
}

// The point described by `c` turned about the hinge to `angle_rad` from ref1.
inline Eigen::Vector3f TurnedTo(const HingeFrame& h, const HingeCoords& c, float angle_rad) {
  return c.foot + Eigen::AngleAxisf(angle_rad - c.theta_rad, h.n) * c.radial;
}

// Unit direction, across the axis, in which the part's surface leaves the
// hinge when the part stands at `angle_deg` on its scale.
inline Eigen::Vector3f SurfaceDirection(const HingeFrame& h, float angle_deg) {
  const float phi = DegToRad(angle_deg - h.ref1_deg);
  return std::cos(phi) * h.ref1 + std::sin(phi) * h.ref2;
}

// Plane angle (degrees) of a part whose surface leaves the unit hinge
// direction `axis_n` along `surface_dir`: the turn about the axis from `up`
// to the part's normal axis_n x surface_dir, as the plane step measures it
// (0 for a part lying across the up axis, 90 for one standing along it).
// NaN when `up` or the direction is (nearly) parallel to the axis.
inline float PlaneAngleOfDirection(const Eigen::Vector3f& up, const Eigen::Vector3f& axis_n,
                                   const Eigen::Vector3f& surface_dir) {
  Eigen::Vector3f u = up - up.dot(axis_n) * axis_n;
  Eigen::Vector3f m = axis_n.cross(surface_dir);
  m -= m.dot(axis_n) * axis_n;
  if (u.norm() < 1e-6f || m.norm() < 1e-6f) return std::numeric_limits<float>::quiet_NaN();
  u.normalize();
  m.normalize();
  return RadToDeg(std::atan2(axis_n.dot(u.cross(m)), u.dot(m)));
}

}  // namespace nuvexia::perception::toilet_status_points
