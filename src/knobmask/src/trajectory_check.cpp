#include "handle_traj_check/trajectory_check.h"

#include <filesystem>

#include "logger/logger.h"

namespace nuvexia::perception::knobmask {

OfflineTrajectoryLoader::OfflineTrajectoryLoader(const std::string& root) : root_(root) {
  try {
    shared_.emplace(root);
  } catch (const std::filesystem::filesystem_error& e) {
    LOG_ERROR_FMT("加载轨迹异常 - {}: {}", root, e.what());
  }
}

TrajectoryData OfflineTrajectoryLoader::load_trajectory(const std::string& compartment_uuid,
                                                        const std::string& trajectory_id) const {
  TrajectoryData empty;
  empty.trajectory_id = trajectory_id;
  empty.compartment_uuid = compartment_uuid;
  if (!shared_) return empty;
  try {
    return shared_->load_trajectory(
        compartment_uuid, trajectory_id,
        nearlid::TrajectoryFolders{kCheckerStateFolder, kCheckerTaskFolder});
  } catch (const std::filesystem::filesystem_error& e) {
    LOG_ERROR_FMT("加载轨迹异常 - {}: {}", trajectory_id, e.what());
    return empty;
  }
}

}  // namespace nuvexia::perception::knobmask
