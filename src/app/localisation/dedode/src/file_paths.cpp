#include "dedode/file_paths.h"

#include <filesystem>
#include <fstream>

#include "logger/logger.h"

namespace nuvexia::perception::dedode {

std::string JoinPath(std::string folder, std::string name) {
  if (name.empty()) return {};
  if (folder.empty()) return name;
  if (folder.back() != '/') folder += '/';
  return folder + name;
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool ReadBin(const std::string& path, std::vector<float>& values) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in.is_open()) {
    LOG_ERROR("Failed to open file %s!", path.c_str());
    return false;
  }
  const std::streamoff size = in.tellg();
  if (size < 0) {
    LOG_ERROR("Failed to open file %s!", path.c_str());
    return false;
  }
  values.assign(static_cast<size_t>(size) / sizeof(float), 0.0f);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(values.data()),
          static_cast<std::streamsize>(values.size() * sizeof(float)));
  if (!in) {
    LOG_ERROR("Failed to open file %s!", path.c_str());
    return false;
  }
  return true;
}

}  // namespace nuvexia::perception::dedode
