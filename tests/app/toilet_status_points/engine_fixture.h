// Shared set-up of the engine tests: a temporary folder, generated task
// folders and an engine configured for tests (no debug files).
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <pcl/common/transforms.h>

#include "fixture_lidar/lidar_frame.h"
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

// `frame` carried into the template frame as the service does, by the
// pre-transform of `world_T_base` (the robot pose TF reports). With `intake`
// the weak and missing returns are left out first, as the service's intake
// does; with `lidar_origin` the cloud carries the lidar's position, as the
// service's clouds do.
inline tsp::CloudPtr InTemplateFrame(tsp::ToiletStatusPoints& engine,
                                     const fixture_lidar::LidarFrame& frame,
                                     const Eigen::Isometry3d& world_T_base, bool intake,
                                     bool lidar_origin) {
  Eigen::Matrix4f pre = Eigen::Matrix4f::Identity();
  engine.ComputePreTransform(world_T_base, pre);
  tsp::Cloud xyz;
  for (const auto& p : frame.cloud.points) {
    if (intake && !(p.intensity >= 5.0f && std::isfinite(p.x))) continue;
    xyz.push_back(pcl::PointXYZ(p.x, p.y, p.z));
  }
  tsp::CloudPtr out(new tsp::Cloud);
  pcl::transformPointCloud(xyz, *out, pre);
  if (lidar_origin) out->sensor_origin_.head<3>() = pre.topRightCorner<3, 1>();
  return out;
}

// A lidar frame of `truth`'s compartment with the lid at `lid_deg`, seen
// from where the folder's mapping run stood and carried into the template
// frame as the service does. Sets the engine's lidar mount to the frame's.
inline tsp::CloudPtr TemplateFrame(tsp::ToiletStatusPoints& engine,
                                   const fixture_lidar::TaskFolderOptions& options,
                                   const fixture_lidar::TaskFolderTruth& truth, double lid_deg,
                                   const std::vector<fixture_lidar::Patch>& extra = {},
                                   bool lidar_origin = false) {
  fixture_lidar::FrameOptions o;
  o.world_T_base = options.map_T_footprint;
  o.map_T_footprint_mapping = options.map_T_footprint;
  o.lid_deg = lid_deg;
  o.extra_patches = extra;
  const auto frame = fixture_lidar::RenderLidarFrame(truth.compartment, o);
  engine.config.lidar_in_footprint = o.lidar_in_footprint;
  return InTemplateFrame(engine, frame, o.world_T_base, false, lidar_origin);
}

}  // namespace tsp_test
