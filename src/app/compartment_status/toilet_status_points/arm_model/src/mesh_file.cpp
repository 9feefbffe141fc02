#include "toilet_status_points/arm_model/mesh_file.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

namespace nuvexia::perception::toilet_status_points {

std::optional<MeshFileData> ReadMeshFile(const std::string& path, std::string& error) {
  Assimp::Importer importer;
  const aiScene* scene =
      importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
  if (scene == nullptr || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0) {
    error = importer.GetErrorString();
    return std::nullopt;
  }
  MeshFileData data;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    if (mesh == nullptr) continue;
    const int base = static_cast<int>(data.vertices.size());
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
      const aiVector3D& p = mesh->mVertices[v];
      data.vertices.emplace_back(p.x, p.y, p.z);
    }
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      if (face.mNumIndices != 3) continue;
      data.triangles.emplace_back(static_cast<int>(face.mIndices[0]) + base,
                                  static_cast<int>(face.mIndices[1]) + base,
                                  static_cast<int>(face.mIndices[2]) + base);
    }
  }
  return data;
}

}  // namespace nuvexia::perception::toilet_status_points
