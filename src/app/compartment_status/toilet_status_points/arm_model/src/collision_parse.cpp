// URDF collision elements to cached shapes; meshes become enclosing cylinders.
#include <urdf_model/link.h>

#include <filesystem>
#include <optional>

#include "logger/logger.h"
#include "toilet_status_points/arm_model/arm_model.h"
#include "toilet_status_points/arm_model/mesh_cylinder.h"
#include "toilet_status_points/arm_model/mesh_file.h"
#include "toilet_status_points/arm_model/package_uri.h"
#include "toilet_status_points/arm_model/urdf_pose.h"

namespace nuvexia::perception::toilet_status_points {
namespace {

using Shape = CachedCollisionGeometry;

bool ParseSphere(const urdf::Geometry& geometry, const std::string& link_name, Shape& out) {
  const auto* sphere = dynamic_cast<const urdf::Sphere*>(&geometry);
  if (sphere == nullptr || !(sphere->radius > 0)) {
    LOG_ERROR("Invalid sphere collision on link: %s", link_name.c_str());
    return false;
  }
  out.type = Shape::kSphere;
  out.size[0] = static_cast<float>(sphere->radius);
  return true;
}

bool ParseBox(const urdf::Geometry& geometry, const std::string& link_name, Shape& out) {
  const auto* box = dynamic_cast<const urdf::Box*>(&geometry);
  if (box == nullptr || !(box->dim.x > 0 && box->dim.y > 0 && box->dim.z > 0)) {
    LOG_ERROR("Invalid box collision on link: %s", link_name.c_str());
    return false;
  }
  out.type = Shape::kBox;
  out.size = Eigen::Vector3d(box->dim.x, box->dim.y, box->dim.z).cast<float>();
  return true;
}

bool ParseCylinder(const urdf::Geometry& geometry, const std::string& link_name, Shape& out) {
  const auto* cylinder = dynamic_cast<const urdf::Cylinder*>(&geometry);
  if (cylinder == nullptr || !(cylinder->radius > 0 && cylinder->length > 0)) {
    LOG_ERROR("Invalid cylinder collision on link: %s", link_name.c_str());
    return false;
  }
  out.type = Shape::kCylinder;
  out.size = Eigen::Vector3f(static_cast<float>(cylinder->radius),
                             static_cast<float>(cylinder->length), 0.0f);
  return true;
}

// Fresh vertex and triangle lists of out from the mesh file, scaled per axis.
bool LoadMeshTriangles(const std::string& path, const urdf::Vector3& scale, Shape& out) {
  out.vertices = std::make_shared<std::vector<Eigen::Vector3f>>();
  out.triangles = std::make_shared<std::vector<Eigen::Vector3i>>();
  std::string error;
  const std::optional<MeshFileData> mesh = ReadMeshFile(path, error);
  if (!mesh) {
    LOG_ERROR("Failed to load mesh %s: %s", path.c_str(), error.c_str());
    return false;
  }
  const Eigen::Vector3d factors(scale.x, scale.y, scale.z);
  out.vertices->reserve(mesh->vertices.size());
  for (const Eigen::Vector3d& v : mesh->vertices) {
    out.vertices->push_back(v.cwiseProduct(factors).cast<float>());
  }
  *out.triangles = mesh->triangles;
  if (out.vertices->empty() || out.triangles->empty()) {
    LOG_ERROR("Mesh %s has empty vertices(%zu) or triangles(%zu)", path.c_str(),
              out.vertices->size(), out.triangles->size());
    return false;
  }
  return true;
}

bool ParseMesh(const urdf::Geometry& geometry, const Eigen::Isometry3d& collision_origin,
               const std::string& link_name, Shape& out) {
  const auto* mesh = dynamic_cast<const urdf::Mesh*>(&geometry);
  if (mesh == nullptr || mesh->filename.empty()) {
    LOG_ERROR("Invalid mesh collision on link: %s", link_name.c_str());
    return false;
  }
  const std::string path = ResolvePackageUri(mesh->filename);
  if (path.empty()) {
    LOG_ERROR("Failed to resolve mesh path %s on link: %s", mesh->filename.c_str(),
              link_name.c_str());
    return false;
  }
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) {
    LOG_ERROR("Mesh file not found %s on link: %s", path.c_str(), link_name.c_str());
    return false;
  }
  if (!LoadMeshTriangles(path, mesh->scale, out)) {
    LOG_ERROR("Failed to load mesh triangles from %s on link: %s", path.c_str(), link_name.c_str());
    return false;
  }
  const MeshCylinder cylinder = EnclosingCylinder(*out.vertices);
  if (cylinder.radius < 1e-4f || cylinder.length < 1e-4f) {
    LOG_ERROR("Failed to approximate mesh as cylinder for link: %s", link_name.c_str());
    return false;
  }
  out.origin = collision_origin * cylinder.pose;
  out.type = Shape::kCylinder;
  out.size = Eigen::Vector3f(cylinder.radius, cylinder.length, 0.0f);
  out.vertices.reset();
  out.triangles.reset();
  return true;
}

}  // namespace

bool ArmModel::ParseCollisionToCached(const urdf::CollisionSharedPtr& collision,
                                      const std::string& link_name, CachedCollisionGeometry& out) {
  if (!collision || !collision->geometry) {
    LOG_ERROR("Link %s has invalid collision geometry", link_name.c_str());
    return false;
  }
  out.origin = UrdfPoseToIsometry(collision->origin);
  const urdf::Geometry& geometry = *collision->geometry;
  switch (geometry.type) {
    case urdf::Geometry::SPHERE:
      return ParseSphere(geometry, link_name, out);
    case urdf::Geometry::BOX:
      return ParseBox(geometry, link_name, out);
    case urdf::Geometry::CYLINDER:
      return ParseCylinder(geometry, link_name, out);
    case urdf::Geometry::MESH:
      return ParseMesh(geometry, out.origin, link_name, out);
    default:
      LOG_ERROR("Unsupported collision geometry type %d on link: %s",
                static_cast<int>(geometry.type), link_name.c_str());
      return false;
  }
}

}  // namespace nuvexia::perception::toilet_status_points
