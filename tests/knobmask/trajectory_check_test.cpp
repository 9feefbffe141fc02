// The checker's trajectory loading: only the fixed cover_open/close_lid
// folders are read, and nothing throws.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fixture_handle/handle_scene.h"
#include "handle_traj_check/checker.h"
#include "handle_traj_check/trajectory_check.h"

namespace {

namespace fs = std::filesystem;
namespace kb = nuvexia::perception::knobmask;

TEST(CheckerTrajectory, ReadsOnlyTheFixedFolders) {
  const fs::path root = fs::temp_directory_path() / ("handle_traj_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fixture_handle::WriteTrajectory(root, Eigen::Vector3d(0.4, -0.1, 0.3));
  const fs::path traj = root / kb::kCompartmentUuid / "traj";
  const fs::path fixed_file =
      traj / "cover_open" / "close_lid" / (std::string(kb::kTrajectoryId) + ".yaml");
  // A close_seat id: its file in the fixed folders is the one read, not the
  // one (another start) where the id's own folders lead.
  fs::copy_file(fixed_file, traj / "cover_open" / "close_lid" / "task_close_seat-hook-1.yaml");
  fs::create_directories(traj / "open" / "close_seat");
  fixture_handle::WriteTrajectory(root / "elsewhere", Eigen::Vector3d(0.9, 0.9, 0.9));
  fs::copy_file(root / "elsewhere" / fixed_file.lexically_relative(root),
                traj / "open" / "close_seat" / "task_close_seat-hook-1.yaml");

  const kb::OfflineTrajectoryLoader loader(root.string());
  for (const char* id : {kb::kTrajectoryId, "task_close_seat-hook-1"}) {
    const auto loaded = loader.load_trajectory(kb::kCompartmentUuid, id);
    ASSERT_EQ(loaded.points.size(), 3u) << id;
    EXPECT_EQ(loaded.get_start_point().end_position, Eigen::Vector3d(0.4, -0.1, 0.3)) << id;
    EXPECT_EQ(loaded.trajectory_id, id);
  }
  // Ids that are not plain names stay refused.
  EXPECT_TRUE(
      loader.load_trajectory(kb::kCompartmentUuid, "../close_lid/" + std::string(kb::kTrajectoryId))
          .points.empty());

  const kb::OfflineTrajectoryLoader missing((root / "nowhere").string());
  EXPECT_TRUE(missing.load_trajectory(kb::kCompartmentUuid, kb::kTrajectoryId).points.empty());
  fs::remove_all(root);
}

}  // namespace
