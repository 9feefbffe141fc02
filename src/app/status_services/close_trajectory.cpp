#include "close_trajectory.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include <yaml-cpp/yaml.h>

#include "compartment/compartment_folder.h"

namespace nuvexia::perception {
namespace {

namespace fs = std::filesystem;

// Folder and file prefix of a close task's trajectories; false for any other task.
bool TrajectoryPlace(const std::string& task_type, std::string& folder, std::string& prefix) {
  if (task_type == "close_lid") {
    folder = "cover_open/close_lid";
    prefix = "task_close_lid-hook";
    return true;
  }
  if (task_type == "close_seat") {
    folder = "open/close_seat";
    prefix = "task_close_seat-hook_with_mop";
    return true;
  }
  return false;
}

LoadResult ReadStartPoint(const fs::path& path, Eigen::Vector3d& start) {
  const YAML::Node document = YAML::LoadFile(path.string());
  const YAML::Node poses = document.IsMap() ? document["pose_info"] : YAML::Node();
  if (!poses || !poses.IsSequence() || poses.size() == 0) {
    return {"pose_info empty or missing in " + path.string(), false};
  }
  for (const YAML::Node& entry : poses) {
    if (!entry.IsMap() || !entry["index"] || entry["index"].as<int>() != 0) continue;
    const YAML::Node end_pose = entry["end_pose"];
    if (!end_pose || !end_pose.IsSequence() || end_pose.size() < 3) {
      return {"end_pose invalid at index 0", false};
    }
    start = Eigen::Vector3d(end_pose[0].as<double>(), end_pose[1].as<double>(),
                            end_pose[2].as<double>());
    return {"", true};
  }
  return {"index 0 not found in pose_info", false};
}

}  // namespace

LoadResult LoadTrajStartEndPose(const std::string& root, const std::string& toilet_id,
                                const std::string& task_type, int path_id, Eigen::Vector3d& start) {
  std::string folder;
  std::string prefix;
  if (!TrajectoryPlace(task_type, folder, prefix)) {
    return {"Unsupported task_type for trajectory: " + task_type, false};
  }
  const auto compartment = compartment::ResolveCompartmentFolder(root, toilet_id);
  if (!compartment.ok) return {"toilet_id refused: " + compartment.reason, false};
  const fs::path path = fs::path(compartment.path) / "traj" / "traj" / folder /
                        (prefix + "-" + std::to_string(path_id) + ".yaml");
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (ec) return {"traj file cannot be read: " + path.string() + ": " + ec.message(), false};
    return {"traj file not found: " + path.string(), false};
  }
  try {
    Eigen::Vector3d read = Eigen::Vector3d::Zero();
    LoadResult result = ReadStartPoint(path, read);
    if (result.second) start = read;
    return result;
  } catch (const std::exception& e) {
    return {std::string(e.what()) + " in " + path.string(), false};
  }
}

}  // namespace nuvexia::perception
