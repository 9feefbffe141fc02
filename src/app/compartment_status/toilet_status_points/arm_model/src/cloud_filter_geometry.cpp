// Vertices of the link geometries and of the extra mesh.
#include <ament_index_cpp/get_package_share_directory.hpp>
#include <pcl/PolygonMesh.h>
#include <pcl/conversions.h>
#include <pcl/io/vtk_lib_io.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>

#include "toilet_status_points/arm_model/cloud_filter.h"
#include "toilet_status_points/arm_model/mesh_file.h"
#include "toilet_status_points/arm_model/package_uri.h"
#include "toilet_status_points/arm_model/urdf_pose.h"
#include "utils/credential_mask.h"

namespace nuvexia::perception::toilet_status_points::cloud_filter {
namespace {

namespace fs = std::filesystem;
// Paths come from parameters and may hold a login; the lines show them masked.
using utils::MaskCredentials;

// A package URI becomes the package's share directory joined with the rest;
// an unknown package leaves the name as it is.
std::string ResolvePackage(const std::string& name) {
  const std::optional<PackageUri> uri = SplitPackageUri(name);
  if (!uri) return name;
  try {
    return (fs::path(ament_index_cpp::get_package_share_directory(uri->package)) /
            uri->relative_path)
        .string();
  } catch (const std::exception& e) {
    std::cerr << "[CloudFilter] Failed to resolve package '" << MaskCredentials(uri->package)
              << "': " << MaskCredentials(e.what()) << std::endl;
    return name;
  }
}

std::string UnderBaseDir(const std::string& path, const std::string& base_dir) {
  if (fs::path(path).has_root_directory() || base_dir.empty()) return path;
  return (fs::path(base_dir) / path).string();
}

bool FileExists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

// Fallback for files Assimp reads without vertices: the points of PCL's STL reader.
void AppendStlPoints(const std::string& path, const Eigen::Vector3d& scale,
                     const Eigen::Isometry3d& origin, std::vector<Eigen::Vector3d>& out) {
  pcl::PolygonMesh mesh;
  if (pcl::io::loadPolygonFileSTL(path, mesh) <= 0) return;
  pcl::PointCloud<pcl::PointXYZ> points;
  pcl::fromPCLPointCloud2(mesh.cloud, points);
  for (const pcl::PointXYZ& p : points) {
    out.push_back(origin * p.getVector3fMap().cast<double>().cwiseProduct(scale));
  }
}

void AppendBoxCorners(const urdf::Box& box, const Eigen::Isometry3d& origin,
                      std::vector<Eigen::Vector3d>& out) {
  const Eigen::Vector3d half(box.dim.x / 2, box.dim.y / 2, box.dim.z / 2);
  for (int k = 0; k < 2; ++k) {
    for (int j = 0; j < 2; ++j) {
      for (int i = 0; i < 2; ++i) {
        out.push_back(origin * Eigen::Vector3d(i ? half.x() : -half.x(), j ? half.y() : -half.y(),
                                               k ? half.z() : -half.z()));
      }
    }
  }
}

}  // namespace

void CloudFilter::parseLinkGeometry(const urdf::LinkConstSharedPtr& link) {
  if (!link) return;
  const auto entry = links.find(link->name);
  if (entry == links.end()) return;
  urdf::GeometrySharedPtr geometry;
  Eigen::Isometry3d origin;
  if (link->collision && link->collision->geometry) {
    geometry = link->collision->geometry;
    origin = UrdfPoseToIsometry(link->collision->origin);
  } else if (link->visual && link->visual->geometry) {
    geometry = link->visual->geometry;
    origin = UrdfPoseToIsometry(link->visual->origin);
  } else {
    return;
  }

  if (const auto* box = dynamic_cast<const urdf::Box*>(geometry.get())) {
    std::vector<Eigen::Vector3d> corners;
    AppendBoxCorners(*box, origin, corners);
    entry->second.vertices = corners;
    return;
  }
  const auto* mesh = dynamic_cast<const urdf::Mesh*>(geometry.get());
  if (mesh == nullptr) return;  // spheres and cylinders carry no vertices

  const std::string path = UnderBaseDir(ResolvePackage(mesh->filename), mesh_base_dir);
  if (!FileExists(path)) {
    std::cerr << "[CloudFilter] STL not found: " << MaskCredentials(path) << std::endl;
    return;
  }
  std::string error;
  const std::optional<MeshFileData> data = ReadMeshFile(path, error);
  if (!data) {
    std::cerr << "[CloudFilter] Load STL failed: " << MaskCredentials(error) << std::endl;
    return;
  }
  const Eigen::Vector3d scale(mesh->scale.x, mesh->scale.y, mesh->scale.z);
  std::vector<Eigen::Vector3d> vertices;
  vertices.reserve(data->vertices.size());
  for (const Eigen::Vector3d& v : data->vertices)
    vertices.push_back(origin * v.cwiseProduct(scale));
  if (vertices.empty()) AppendStlPoints(path, scale, origin, vertices);
  entry->second.vertices = vertices;

  std::cout << "[CloudFilter] Loaded STL for link " << link->name << ": " << vertices.size()
            << " vertices" << std::endl;
  if (vertices.empty()) {
    std::cerr << "[CloudFilter] Warning: mesh has 0 vertices after Assimp/PCL loading: "
              << MaskCredentials(path) << std::endl;
  }
}

bool CloudFilter::loadMesh(const std::string& path, const Eigen::Vector3d& scale,
                           const Eigen::Isometry3d& transform) {
  const std::string full_path = UnderBaseDir(path, mesh_base_dir);
  if (!FileExists(full_path)) {
    std::cerr << "[CloudFilter] Mesh not found: " << MaskCredentials(full_path) << std::endl;
    return false;
  }
  std::string error;
  const std::optional<MeshFileData> data = ReadMeshFile(full_path, error);
  if (!data) {
    std::cerr << "[CloudFilter] Load mesh failed: " << MaskCredentials(error) << std::endl;
    return false;
  }
  std::vector<Eigen::Vector3d>& root_vertices = links[root_link].vertices;
  for (const Eigen::Vector3d& v : data->vertices) {
    root_vertices.push_back(transform * v.cwiseProduct(scale));
  }
  std::cout << "[CloudFilter] Loaded extra STL: " << MaskCredentials(full_path) << " ("
            << data->vertices.size() << " vertices)" << std::endl;
  return true;
}

}  // namespace nuvexia::perception::toilet_status_points::cloud_filter
