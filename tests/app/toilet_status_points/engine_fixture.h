// Shared set-up of the engine tests: a temporary folder, generated task
// folders and an engine configured for tests (no debug files).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixture_lidar/task_folder.h"
#include "toilet_status_points/toilet_status_points.h"

namespace tsp_test {

namespace tsp = nuvexia::perception::toilet_status_points;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tsp_test_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline tsp::PointStatusPointsConfig TestConfig() {
  tsp::PointStatusPointsConfig cfg;
  cfg.save_debug = false;
  cfg.registration_method = "gicp";
  return cfg;
}

// A generated task folder at dir/name (small clouds, quick to write).
inline std::string MakeTaskFolder(const TempDir& dir, const std::string& name = "task",
                                  fixture_lidar::TaskFolderOptions options = {},
                                  fixture_lidar::TaskFolderTruth* truth = nullptr) {
  const std::string folder = dir.path() + "/" + name;
  const auto t = fixture_lidar::WriteTaskFolder(folder, options);
  if (truth != nullptr) *truth = t;
  return folder;
}

}  // namespace tsp_test
