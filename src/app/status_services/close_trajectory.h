// Start point of a recorded close trajectory, as the close service reads it:
//
//   root / toilet_id / "traj" / "traj" / cover_open/close_lid / task_close_lid-hook-<path_id>.yaml
//   root / toilet_id / "traj" / "traj" / open/close_seat /
//   task_close_seat-hook_with_mop-<path_id>.yaml
//
// The close service keeps this layout of its own, beside the one of the
// trajectory loader (flexlid/offline_trajectory_loader.h).
#pragma once

#include <string>

#include <Eigen/Core>

#include "toilet_pose_info.h"

namespace nuvexia::perception {

// The first three numbers of `end_pose` of the `pose_info` entry with index 0,
// copied as written (no frame conversion). The compartment id follows the one
// rule for compartment ids (compartment/compartment_folder.h). Failures:
// "Unsupported task_type for trajectory: ", "traj file not found: ",
// "pose_info empty or missing in ", "end_pose invalid at index 0",
// "index 0 not found in pose_info", or the YAML library's text for a file
// that is not YAML or holds a non-numeric index or end_pose. Never throws;
// `start` is written only on success.
LoadResult LoadTrajStartEndPose(const std::string& root, const std::string& toilet_id,
                                const std::string& task_type, int path_id, Eigen::Vector3d& start);

}  // namespace nuvexia::perception
