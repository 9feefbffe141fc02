// One run of handle_traj_check: a recorded detection folder in, the handle
// detector's mask, the trajectory start point checked and, when it misses the
// handle, corrected; summary, overlay and point file out.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace nuvexia::perception::knobmask {

inline constexpr const char* kCompartmentUuid = "2f8577db-75f1-411a-8bac-c9102d7d21f8";
inline constexpr const char* kTrajectoryId = "task_close_lid-hook-0";

inline constexpr const char* kSummaryFile = "trajectory_test_summary.txt";
inline constexpr const char* kOverlayFile = "handle_correction_overlay.png";
inline constexpr const char* kPointFile = "corrected_point.ply";

// args: the program path, <data-root>, <engine_yaml>, <postproc_yaml>,
// <out_dir> (further ones ignored). Progress and usage go to out, the one
// line of a failure to err. Returns the exit status: 0 when the start point
// is on the handle or was corrected, 1 otherwise. Nothing is written to
// <out_dir> before the trajectory is loaded and checked.
int RunHandleTrajCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace nuvexia::perception::knobmask
