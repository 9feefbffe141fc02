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
  // The same file where a close_seat id would lead the shared rule.
  const fs::path seat = root / kb::kCompartmentUuid / "traj" / "open" / "close_seat";
  fs::create_directories(seat);
  fs::copy_file(root / kb::kCompartmentUuid / "traj" / "cover_open" / "close_lid" /
                    (std::string(kb::kTrajectoryId) + ".yaml"),
                seat / "task_close_seat-hook-1.yaml");

  const kb::OfflineTrajectoryLoader loader(root.string());
  const auto loaded = loader.load_trajectory(kb::kCompartmentUuid, kb::kTrajectoryId);
  ASSERT_EQ(loaded.points.size(), 3u);
  EXPECT_EQ(loaded.get_start_point().end_position, Eigen::Vector3d(0.4, -0.1, 0.3));

  const auto other = loader.load_trajectory(kb::kCompartmentUuid, "task_close_seat-hook-1");
  EXPECT_TRUE(other.points.empty());
  EXPECT_EQ(other.trajectory_id, "task_close_seat-hook-1");

  const kb::OfflineTrajectoryLoader missing((root / "nowhere").string());
  EXPECT_TRUE(missing.load_trajectory(kb::kCompartmentUuid, kb::kTrajectoryId).points.empty());
  fs::remove_all(root);
}

}  // namespace
