// Collision shapes of the arm links and the links posed by forward kinematics.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nuvexia::perception::toilet_status_points {

// One collision shape. Lengths in metres.
struct CachedCollisionGeometry {
  // Shape kinds, numbered as urdf::Geometry numbers them.
  static constexpr std::int32_t kSphere = 0;
  static constexpr std::int32_t kBox = 1;
  static constexpr std::int32_t kCylinder = 2;
  static constexpr std::int32_t kMesh = 3;

  std::int32_t type = kSphere;
  // Pose of the shape frame: relative to the link frame when cached per link,
  // relative to the arm root frame inside an ArmLink.
  Eigen::Isometry3d origin = Eigen::Isometry3d::Identity();
  // Sphere: radius, 0, 0. Box: full edge lengths along x, y, z.
  // Cylinder: radius, length, 0; axis along the shape's z, centred on its origin.
  Eigen::Vector3f size = Eigen::Vector3f::Zero();
  // Mesh only (shape frame); shared between copies and never changed.
  std::shared_ptr<std::vector<Eigen::Vector3f>> vertices;
  std::shared_ptr<std::vector<Eigen::Vector3i>> triangles;
};

// One link posed in the arm root frame, with its shapes posed there too.
struct ArmLink {
  std::string name;
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  std::vector<CachedCollisionGeometry> geometries;
};

}  // namespace nuvexia::perception::toilet_status_points
