// Enclosing cylinder of a mesh's axis-aligned bounding box.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <vector>

namespace nuvexia::perception::toilet_status_points {

struct MeshCylinder {
  // Pose of the cylinder frame (axis = its z) in the mesh frame: at the box
  // centre, turned so that z runs along the longest box edge.
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  float radius = 0.0f;  // half the diagonal of the box cross-section
  float length = 0.0f;  // the longest box edge
};

// Axis choice on ties: x before y before z. Computed in single precision.
// vertices must not be empty.
MeshCylinder EnclosingCylinder(const std::vector<Eigen::Vector3f>& vertices);

}  // namespace nuvexia::perception::toilet_status_points
