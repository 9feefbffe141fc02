#include "toilet_status_points/arm_model/shape_distance.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nuvexia::perception::toilet_status_points {
namespace {

// max(x, 0) that keeps NaN, so that a NaN point never counts as inside.
float PositivePart(float x) { return x < 0.0f ? 0.0f : x; }

float SegmentDistance(const Eigen::Vector3f& q, const Eigen::Vector3f& a,
                      const Eigen::Vector3f& b) {
  const Eigen::Vector3f ab = b - a;
  const float length2 = ab.squaredNorm();
  float t = length2 > 0.0f ? ab.dot(q - a) / length2 : 0.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  return (q - (a + t * ab)).norm();
}

}  // namespace

float SphereDistance(const Eigen::Vector3f& q, const Eigen::Vector3f& size) {
  return PositivePart(q.norm() - size[0]);
}

float BoxDistance(const Eigen::Vector3f& q, const Eigen::Vector3f& size) {
  Eigen::Vector3f outside;
  for (int i = 0; i < 3; ++i) outside[i] = PositivePart(std::abs(q[i]) - size[i] / 2.0f);
  return outside.norm();
}

float CylinderDistance(const Eigen::Vector3f& q, const Eigen::Vector3f& size) {
  const float radial = std::sqrt(q.x() * q.x() + q.y() * q.y()) - size[0];
  const float axial = std::abs(q.z()) - size[1] / 2.0f;
  if (radial < 0.0f && axial < 0.0f) return 0.0f;
  const float r = PositivePart(radial);
  const float h = PositivePart(axial);
  return std::sqrt(r * r + h * h);
}

// Closest-point test over the vertex, edge and face regions of the triangle;
// in the face region the distance is the distance to the triangle's plane.
float TriangleDistance(const Eigen::Vector3f& q, const Eigen::Vector3f& a, const Eigen::Vector3f& b,
                       const Eigen::Vector3f& c) {
  const Eigen::Vector3f ab = b - a;
  const Eigen::Vector3f ac = c - a;
  const Eigen::Vector3f normal = ab.cross(ac);
  // Without area the region tests divide by zero: the triangle is a segment or a point.
  if (!(normal.squaredNorm() > 0.0f)) {
    return std::min({SegmentDistance(q, a, b), SegmentDistance(q, b, c), SegmentDistance(q, c, a)});
  }
  const Eigen::Vector3f ap = q - a;
  const float d1 = ab.dot(ap);
  const float d2 = ac.dot(ap);
  if (d1 <= 0.0f && d2 <= 0.0f) return ap.norm();

  const Eigen::Vector3f bp = q - b;
  const float d3 = ab.dot(bp);
  const float d4 = ac.dot(bp);
  if (d3 >= 0.0f && d4 <= d3) return bp.norm();

  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return (ap - d1 / (d1 - d3) * ab).norm();

  const Eigen::Vector3f cp = q - c;
  const float d5 = ab.dot(cp);
  const float d6 = ac.dot(cp);
  if (d6 >= 0.0f && d5 <= d6) return cp.norm();

  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return (ap - d2 / (d2 - d6) * ac).norm();

  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) {
    const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return (bp - w * (c - b)).norm();
  }
  return std::abs(normal.dot(ap)) / normal.norm();
}

float MeshDistance(const Eigen::Vector3f& q, const std::vector<Eigen::Vector3f>& vertices,
                   const std::vector<Eigen::Vector3i>& triangles) {
  const int count = static_cast<int>(vertices.size());
  float best = std::numeric_limits<float>::max();
  for (const Eigen::Vector3i& t : triangles) {
    if (t.minCoeff() < 0 || t.maxCoeff() >= count) continue;
    best = std::min(best, TriangleDistance(q, vertices[t[0]], vertices[t[1]], vertices[t[2]]));
  }
  return best;
}

}  // namespace nuvexia::perception::toilet_status_points
