// Removal of the cloud points that lie on the posed arm or within a margin of it.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "logger/logger.h"
#include "toilet_status_points/arm_model/arm_model.h"
#include "toilet_status_points/arm_model/shape_distance.h"

namespace nuvexia::perception::toilet_status_points {
namespace {

using Shape = CachedCollisionGeometry;

// A shape with its root-to-shape transform in single precision, made once per call.
struct PlacedShape {
  const Shape* shape;
  const std::string* link_name;
  Eigen::Matrix3f rotation_t;  // Rᵀ
  Eigen::Vector3f translation;
  // Points farther than this from the shape origin lie beyond the margin.
  float reach;

  bool SurelyBeyond(const Eigen::Vector3f& p) const {
    return reach < 0.0f || (p - translation).squaredNorm() > reach * reach;
  }
};

// Radius of a ball about the shape origin that holds the shape; infinite for
// shapes that cannot be measured, so that they are always visited.
float BoundingRadius(const Shape& shape) {
  const float unbounded = std::numeric_limits<float>::infinity();
  switch (shape.type) {
    case Shape::kSphere:
      return shape.size[0];
    case Shape::kBox:
      return 0.5f * shape.size.norm();
    case Shape::kCylinder:
      return std::hypot(shape.size[0], 0.5f * shape.size[1]);
    case Shape::kMesh: {
      if (!shape.vertices || !shape.triangles || shape.vertices->empty() ||
          shape.triangles->empty()) {
        return unbounded;
      }
      float radius = 0.0f;
      for (const Eigen::Vector3f& v : *shape.vertices) radius = std::max(radius, v.norm());
      return std::isnan(radius) ? unbounded : radius;
    }
    default:
      return unbounded;
  }
}

// The ball test only skips work: its slack keeps every point whose computed
// distance could still reach the margin.
std::vector<PlacedShape> PlaceShapes(const std::vector<ArmLink>& links, float margin) {
  std::vector<PlacedShape> placed;
  for (const ArmLink& link : links) {
    for (const Shape& shape : link.geometries) {
      const float radius = BoundingRadius(shape);
      const float slack = 1e-4f * (std::abs(radius) + std::abs(margin)) + 1e-6f;
      placed.push_back({&shape, &link.name, shape.origin.linear().transpose().cast<float>(),
                        shape.origin.translation().cast<float>(), radius + margin + slack});
    }
  }
  return placed;
}

// Distance from p to the shape; nullopt (with an ERROR line) for a shape that
// cannot be measured.
std::optional<float> DistanceTo(const PlacedShape& placed, const Eigen::Vector3f& p) {
  const Eigen::Vector3f q = placed.rotation_t * (p - placed.translation);
  const Shape& shape = *placed.shape;
  switch (shape.type) {
    case Shape::kSphere:
      return SphereDistance(q, shape.size);
    case Shape::kBox:
      return BoxDistance(q, shape.size);
    case Shape::kCylinder:
      return CylinderDistance(q, shape.size);
    case Shape::kMesh:
      if (!shape.vertices || !shape.triangles || shape.vertices->empty() ||
          shape.triangles->empty()) {
        LOG_ERROR("Mesh collision shape is empty on link: %s", placed.link_name->c_str());
        return std::nullopt;
      }
      return MeshDistance(q, *shape.vertices, *shape.triangles);
    default:
      LOG_ERROR("Unsupported collision shape type on link: %s", placed.link_name->c_str());
      return std::nullopt;
  }
}

}  // namespace

bool ArmModel::RemoveArm(const pcl::PointCloud<pcl::PointXYZ>& cloud_in,
                         const std::vector<ArmLink>& links,
                         pcl::PointCloud<pcl::PointXYZ>& cloud_out, float margin) {
  // Filtering a cloud in place: the output is cleared first, so read a copy.
  if (&cloud_in == &cloud_out) {
    const pcl::PointCloud<pcl::PointXYZ> input = cloud_in;
    return RemoveArm(input, links, cloud_out, margin);
  }
  cloud_out.points.clear();
  cloud_out.width = 0;
  cloud_out.height = 0;
  if (links.empty()) {
    cloud_out = cloud_in;
    return true;
  }
  const std::vector<PlacedShape> shapes = PlaceShapes(links, margin);
  for (const pcl::PointXYZ& point : cloud_in.points) {
    const Eigen::Vector3f p = point.getVector3fMap();
    bool claimed = false;
    // A point without coordinates has no distance to anything.
    if (!p.hasNaN()) {
      for (const PlacedShape& shape : shapes) {
        if (shape.SurelyBeyond(p)) continue;
        const std::optional<float> distance = DistanceTo(shape, p);
        if (!distance) return false;
        if (*distance <= margin) {
          claimed = true;
          break;
        }
      }
    }
    if (claimed) continue;
    cloud_out.points.push_back(point);
    cloud_out.width = static_cast<std::uint32_t>(cloud_out.points.size());
    cloud_out.height = 1;
  }
  return true;
}

}  // namespace nuvexia::perception::toilet_status_points
