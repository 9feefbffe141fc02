// Command line of the lidar scene player: the output folder, whether to call
// the service, the task folder's make (its open angle, the lid-to-seat gap)
// and the scene conditions (lidar, mount, robot pose, travel, a hook that
// slips, pace, lost clouds, a hidden part).
#pragma once

#include <ostream>
#include <string>

#include "fixture_lidar/scene_conditions.h"

namespace scene_player {

struct PlayerOptions {
  std::string out;
  bool call = false;
  // The dropped clouds are sent with sizes that pass their data, which the
  // node must refuse as it would a lost cloud.
  bool lie_when_dropped = false;
  fixture_lidar::TaskFolderOptions folder;
  fixture_lidar::SceneConditions scene;
};

// False with `error` for a malformed, non-finite or out-of-range argument.
// Arguments from "--ros-args" on are left to ROS.
bool ParsePlayerArgs(int argc, char** argv, PlayerOptions& o, std::string& error);

const char* UsageText();

// The node's start command with the parameters matching the scene (task
// folder root, arm, lidar mount).
void PrintNodeCommand(std::ostream& out, const PlayerOptions& o);

}  // namespace scene_player
