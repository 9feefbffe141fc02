#include "dedode/record_files.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "atomic_file.h"
#include "logger/logger.h"

namespace nuvexia::perception::dedode {
namespace {

namespace fs = std::filesystem;

// Most suffixes tried for one time name before giving up.
constexpr int kMaxFolderSuffix = 10000;

std::string LocalTimeName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::ostringstream name;
  name << std::put_time(&local, "%Y-%m-%d_%H-%M-%S");
  return name.str();
}

}  // namespace

std::string FrameForFileName(std::string frame) {
  std::replace(frame.begin(), frame.end(), '/', '_');
  return frame;
}

bool CreateTimeFolder(const std::string& base, std::string& folder) {
  const std::string name = LocalTimeName();
  try {
    if (!base.empty()) fs::create_directories(base);
    for (int i = 0; i <= kMaxFolderSuffix; ++i) {
      const fs::path candidate = fs::path(base) / (i == 0 ? name : name + "_" + std::to_string(i));
      std::error_code ec;
      // create_directory is atomic: two callers never both get the same name.
      if (fs::create_directory(candidate, ec)) {
        folder = candidate.string();
        LOG_INFO("成功创建文件夹: %s", folder.c_str());
        return true;
      }
      if (ec && ec != std::errc::file_exists)
        throw fs::filesystem_error("create_directory", candidate, ec);
    }
    LOG_WARN("创建文件夹失败，可能已存在: %s", (fs::path(base) / name).c_str());
  } catch (const fs::filesystem_error& e) {
    LOG_WARN("创建文件夹时出错: %s", e.what());
  }
  return false;
}

void WriteBuffToFile(const nuvexia::alg::common::AIBuff& buff, const char* path) {
  FILE* file = std::fopen(path, "w+");
  if (file == nullptr) {
    std::perror("Error opening file");
    return;
  }
  const size_t size = buff.data ? buff.data->size() : 0;
  if (size > 0 && std::fwrite(buff.data->data(), 1, size, file) < size) {
    std::perror("Error writing to file");
  }
  std::fclose(file);
}

std::string TransformKey(const std::string& frame_id, const std::string& child_frame_id) {
  return child_frame_id + "_to_" + frame_id + "_tf";
}

std::string TransformFileName(const std::string& frame_id, const std::string& child_frame_id) {
  return TransformKey(FrameForFileName(frame_id), FrameForFileName(child_frame_id)) + ".yaml";
}

YAML::Node TransformNode(const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
                         const std::string& frame_id, const std::string& child_frame_id) {
  YAML::Node node;
  node["frame_id"] = frame_id;
  node["child_frame_id"] = child_frame_id;
  node["translation"] = std::vector<double>{t.x(), t.y(), t.z()};
  node["rotation"] = std::vector<double>{q.w(), q.x(), q.y(), q.z()};
  return node;
}

void AddTransformToYaml(const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
                        const std::string& frame_id, const std::string& child_frame_id,
                        YAML::Node& root) {
  root[TransformKey(frame_id, child_frame_id)] = TransformNode(q, t, frame_id, child_frame_id);
}

bool SaveTransformYaml(const std::string& folder, const Eigen::Quaterniond& q,
                       const Eigen::Vector3d& t, const std::string& frame_id,
                       const std::string& child_frame_id) {
  const fs::path path = fs::path(folder) / TransformFileName(frame_id, child_frame_id);
  std::string error;
  if (!WriteFileAtomically(path, YAML::Dump(TransformNode(q, t, frame_id, child_frame_id)),
                           &error)) {
    LOG_ERROR("write transform file %s failed: %s", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

}  // namespace nuvexia::perception::dedode
