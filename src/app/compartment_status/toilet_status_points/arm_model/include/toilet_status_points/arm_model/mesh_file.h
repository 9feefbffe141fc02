// Mesh files read through Assimp (STL, OBJ, DAE, ...).
#pragma once

#include <Eigen/Core>

#include <optional>
#include <string>
#include <vector>

namespace nuvexia::perception::toilet_status_points {

struct MeshFileData {
  // Every mesh of the file, one after the other, as stored (unscaled).
  std::vector<Eigen::Vector3d> vertices;
  // Faces with exactly three indices, offset into vertices; others are skipped.
  std::vector<Eigen::Vector3i> triangles;
};

// Reads the file triangulated, with identical vertices joined. nullopt when
// the importer gives no complete scene; error then holds its message.
std::optional<MeshFileData> ReadMeshFile(const std::string& path, std::string& error);

}  // namespace nuvexia::perception::toilet_status_points
