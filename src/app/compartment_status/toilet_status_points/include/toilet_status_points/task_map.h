// The tasks the engine follows and the compartment states they move between.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace nuvexia::perception::toilet_status_points {

// Task name -> (current state, next state); names compare whole and
// case-sensitively. States are sub-folder names of the task folder.
const std::map<std::string, std::pair<std::string, std::string>>& TaskMap();

// True for the lid tasks' names ("lid" or "cap" in the name).
bool IsLidTaskName(const std::string& task);

}  // namespace nuvexia::perception::toilet_status_points
