// The checker's trajectory loading and projection check: the close-range
// detector's loader and validator under the checker's names, with the
// checker's one rule of its own, the fixed folders of its trajectory.
#pragma once

#include <optional>
#include <string>

#include "flexlid/offline_trajectory_loader.h"
#include "flexlid/reference_point_projection_validator.h"

namespace nuvexia::perception::knobmask {

using nearlid::ProjectionValidationResult;
using nearlid::TrajectoryData;
using nearlid::TrajectoryPoint;
using nearlid::validate_and_project;
using nearlid::validate_camera_info;

// The checker looks for its trajectory only in these folders.
inline constexpr const char* kCheckerStateFolder = "cover_open";
inline constexpr const char* kCheckerTaskFolder = "close_lid";

// Loads trajectories from root / uuid / "traj" / "cover_open" / "close_lid" /
// (id + ".yaml") through the shared loader, handed these folders in place of
// the ones the id would name. Never throws: a file system error while
// querying the root or the file is logged and gives an empty trajectory.
class OfflineTrajectoryLoader {
 public:
  explicit OfflineTrajectoryLoader(const std::string& root);

  // Empty points on every failure (the shared loader's log lines say why).
  TrajectoryData load_trajectory(const std::string& compartment_uuid,
                                 const std::string& trajectory_id) const;

  const std::string& data_root() const { return root_; }

 private:
  std::string root_;
  std::optional<nearlid::OfflineTrajectoryLoader> shared_;
};

}  // namespace nuvexia::perception::knobmask
