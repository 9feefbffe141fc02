// Distances from a point to the collision shapes, in the shape frame; 0 inside.
// A NaN coordinate gives NaN. Single precision throughout.
#pragma once

#include <Eigen/Core>

#include <vector>

namespace nuvexia::perception::toilet_status_points {

// size = (radius, 0, 0).
float SphereDistance(const Eigen::Vector3f& q, const Eigen::Vector3f& size);
// size = full edge lengths.
float BoxDistance(const Eigen::Vector3f& q, const Eigen::Vector3f& size);
// size = (radius, length, 0), axis along z, centred on the origin.
float CylinderDistance(const Eigen::Vector3f& q, const Eigen::Vector3f& size);

// Distance to the triangle (a, b, c). A triangle of zero area counts as its
// nearest edge or vertex.
float TriangleDistance(const Eigen::Vector3f& q, const Eigen::Vector3f& a, const Eigen::Vector3f& b,
                       const Eigen::Vector3f& c);

// Smallest distance to the triangles whose indices all lie in vertices;
// the largest float when there is none.
float MeshDistance(const Eigen::Vector3f& q, const std::vector<Eigen::Vector3f>& vertices,
                   const std::vector<Eigen::Vector3i>& triangles);

}  // namespace nuvexia::perception::toilet_status_points
