#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "engine_fixture.h"
#include "log_capture.h"

namespace {

namespace fs = std::filesystem;
using tsp_test::LogCapture;
using tsp_test::TempDir;
namespace tsp = nuvexia::perception::toilet_status_points;

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

const char* const kBack =
    "toilet_pose: {up_axis: [0, 0, 1]}\n"
    "lid_back: {axis_left_3d: [1, 2, 3], axis_right_3d: [1, 0, 3], open_angle_deg: 95}\n";
const char* const kFront = "lid_front: {open_angle_deg: 2, handle_left_3d: [4, 5, 6]}\n";

struct Case {
  const char* label;
  std::map<std::string, std::string> files;  // path under the folder -> text
  bool ok;
  std::string line;  // ERROR (or, for a success, WARN) line; {f} is the folder
  Eigen::Vector3f handle = Eigen::Vector3f::Zero();
  bool handle_valid = false;
};

TEST(PlaneConstraintFromYaml, FilesSectionsAndKeys) {
  const Case cases[] = {
      {"both files, pcd/ back file preferred",
       {{"pcd/cover_open/toilet_pose_info.yaml", kBack},
        {"cover_open/toilet_pose_info.yaml", "garbage: ["},
        {"pcd/close/toilet_pose_info.yaml", kFront}},
       true,
       "",
       {4, 5, 6},
       true},
      {"fallback section, second back candidate",
       {{"cover_open/toilet_pose_info.yaml",
         "toilet_pose: {up_axis: [0, 0, 1]}\n"
         "lid: {axis_left_3d: [1, 2, 3], axis_right_3d: [1, 0, 3], open_angle_deg: 95}\n"},
        {"pcd/pcd/close/toilet_pose_info.yaml", kFront}},
       true,
       "",
       {4, 5, 6},
       true},
      {"fallback without the angle names the back section",
       {{"pcd/cover_open/toilet_pose_info.yaml",
         "toilet_pose: {up_axis: [0, 0, 1]}\n"
         "lid: {axis_left_3d: [1, 2, 3], axis_right_3d: [1, 0, 3]}\n"}},
       false,
       "missing open_angle_deg in lid_back of {f}/pcd/cover_open/toilet_pose_info.yaml"},
      {"no back file", {}, false, "toilet_pose_info.yaml not found in {f}/cover_open"},
      {"empty back file",
       {{"pcd/cover_open/toilet_pose_info.yaml", ""}},
       false,
       "missing lid_back in {f}/pcd/cover_open/toilet_pose_info.yaml"},
      {"four-element axis",
       {{"pcd/cover_open/toilet_pose_info.yaml",
         "toilet_pose: {up_axis: [0, 0, 1]}\n"
         "lid_back: {axis_left_3d: [1, 2, 3, 4], axis_right_3d: [1, 0, 3], open_angle_deg: 95}\n"}},
       false,
       "invalid axis_left_3d/axis_right_3d in {f}/pcd/cover_open/toilet_pose_info.yaml"},
      {"no up axis",
       {{"pcd/cover_open/toilet_pose_info.yaml",
         "lid_back: {axis_left_3d: [1, 2, 3], axis_right_3d: [1, 0, 3], open_angle_deg: 95}\n"}},
       false,
       "invalid toilet_pose.up_axis in {f}/pcd/cover_open/toilet_pose_info.yaml"},
      {"no front file",
       {{"pcd/cover_open/toilet_pose_info.yaml", kBack}},
       false,
       "front toilet_pose_info.yaml not found in {f}/pcd/close"},
      {"front has only the plain section",
       {{"pcd/cover_open/toilet_pose_info.yaml", kBack},
        {"pcd/close/toilet_pose_info.yaml", "lid: {open_angle_deg: 2}\n"}},
       false,
       "missing lid_front.open_angle_deg in {f}/pcd/close/toilet_pose_info.yaml"},
      {"short left handle, right one taken",
       {{"pcd/cover_open/toilet_pose_info.yaml", kBack},
        {"pcd/close/toilet_pose_info.yaml",
         "lid_front: {open_angle_deg: 2, handle_left_3d: [4, 5], handle_right_3d: [7, 8, 9]}\n"}},
       true,
       "",
       {7, 8, 9},
       true},
      {"null left handle and no right one",
       {{"pcd/cover_open/toilet_pose_info.yaml", kBack},
        {"pcd/close/toilet_pose_info.yaml", "lid_front: {open_angle_deg: 2, handle_left_3d: ~}\n"}},
       true,
       "no valid handle_left_3d/handle_right_3d in {f}/pcd/close/toilet_pose_info.yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string folder = dir.path();
    for (const auto& [rel, text] : c.files) Write(folder + "/" + rel, text);
    std::string line = c.line;
    if (const auto at = line.find("{f}"); at != std::string::npos) line.replace(at, 3, folder);
    tsp::ToiletStatusPoints engine;
    LogCapture log;
    ASSERT_EQ(engine.LoadPlaneConstraintFromYaml(folder, "close_lid"), c.ok);
    EXPECT_EQ(engine.plane_constraint.valid, c.ok);
    if (!c.ok) {
      EXPECT_EQ(log.At("ERROR"), std::vector<std::string>{line});
      continue;
    }
    EXPECT_EQ(engine.plane_constraint.axis_left, Eigen::Vector3f(1, 2, 3));
    EXPECT_EQ(engine.plane_constraint.open_angle_deg, 95.0f);
    EXPECT_EQ(engine.plane_constraint.max_angle_deg, 95.0f);
    EXPECT_EQ(engine.plane_constraint.min_angle_deg, 2.0f);
    EXPECT_EQ(engine.handle_pt_valid, !c.handle.isZero());
    if (!c.handle.isZero()) {
      EXPECT_EQ(engine.handle_pt, c.handle);
    }
    if (!line.empty()) {
      EXPECT_TRUE(log.Has("WARN", line));
    }
  }
}

TEST(PlaneConstraintFromYaml, SeatTasksUseTheSeatFiles) {
  TempDir dir;
  Write(dir.path() + "/open/toilet_pose_info.yaml",
        "toilet_pose: {up_axis: [0, 0, 1]}\n"
        "seat_back: {axis_left_3d: [1, 2, 3], axis_right_3d: [1, 0, 3], open_angle_deg: 90}\n");
  Write(dir.path() + "/cover_open/toilet_pose_info.yaml", "seat_front: {open_angle_deg: 1}\n");
  tsp::ToiletStatusPoints engine;
  ASSERT_TRUE(engine.LoadPlaneConstraintFromYaml(dir.path(), "open_circle"));
  EXPECT_EQ(engine.plane_constraint.max_angle_deg, 90.0f);
  EXPECT_EQ(engine.plane_constraint.min_angle_deg, 1.0f);
  EXPECT_FALSE(engine.handle_pt_valid);
}

}  // namespace
