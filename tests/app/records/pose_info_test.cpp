#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixture_compartment_tree/compartment_tree.h"
#include "fixture_compartment_tree/tree_texts.h"
#include "log_capture.h"
#include "toilet_pose_info.h"

namespace {

namespace fs = std::filesystem;
using fixture_compartment_tree::CompartmentTree;
using fixture_compartment_tree::FullPoseInfoText;
using fixture_compartment_tree::PartPose;
using fixture_compartment_tree::PartSectionText;
using fixture_compartment_tree::SeededPart;
using namespace nuvexia::perception;

void ExpectPart(const ToiletPartPoseInfo& got, const PartPose& want) {
  EXPECT_EQ(got.axis_left_3d, want.axis_left);
  EXPECT_EQ(got.axis_right_3d, want.axis_right);
  EXPECT_EQ(got.grasp_point_3d, want.grasp_point);
  EXPECT_EQ(got.grasp_point_pose, want.grasp_direction);
  EXPECT_EQ(got.open_angle_deg, want.open_angle_deg);
}

TEST(PoseInfoTest, LaterCopiesReplaceWholeSectionsAndEarlySectionsSurvive) {
  CompartmentTree tree;
  tree.WritePoseInfo("c01", "cover_open", FullPoseInfoText(1.0));
  tree.WritePoseInfo("c01", "all_close", "this: [is not, closed");  // skipped, logged
  tree.WritePoseInfo("c01", "pcd/cover_open", PartSectionText("lid_front", SeededPart(2.0, 0)));
  records_test::LogCapture log;
  ToiletInfo info;
  const auto [message, ok] = LoadToiletPoseInfo(tree.root().string(), "c01", info);
  ASSERT_TRUE(ok) << message;
  EXPECT_EQ(message, "");
  ExpectPart(info.lid_front, SeededPart(2.0, 0));
  ExpectPart(info.lid_back, SeededPart(1.0, 1));
  ExpectPart(info.seat_back, SeededPart(1.0, 3));
  EXPECT_FALSE(info.valid);
  EXPECT_TRUE(log.Contains("Failed to parse " + (tree.root() / "c01/all_close").string()));
  EXPECT_TRUE(log.Contains("File does not exist: " + (tree.root() / "c01/all_open").string()));
}

TEST(PoseInfoTest, FileAndSectionFailuresTable) {
  const std::string lid_keys_but_angle =
      "lid_front:\n  axis_left_3d: [1, 2, 3]\n  axis_right_3d: [1, 2, 3]\n"
      "  grasp_point_3d: [1, 2, 3]\n  grasp_point_pose: [1, 2, 3]\n";
  struct Row {
    const char* name;
    std::function<void(const CompartmentTree&)> build;
    std::string message_prefix;  // the whole message when `exact`
    bool exact;
  };
  const Row rows[] = {
      {"only copy empty", [](auto& t) { t.WritePoseInfo("c01", "all_open", ""); },
       "Missing or invalid lid_front: ", true},
      {"section replaced whole loses a key",
       [&](auto& t) {
         t.WritePoseInfo("c01", "cover_open", FullPoseInfoText(1.0));
         t.WritePoseInfo("c01", "pcd/cover_open", lid_keys_but_angle);
       },
       "Missing or invalid lid_front: Error reading pose: ", false},
      {"two-number axis",
       [](auto& t) {
         std::string text = FullPoseInfoText(1.0);
         text.replace(text.find("axis_left_3d: [1, 0, 0]"), 23, "axis_left_3d: [1, 2]");
         t.WritePoseInfo("c01", "cover_open", text);
       },
       "Missing or invalid lid_front: Error reading pose: ", false},
      {"section is a scalar",
       [](auto& t) {
         std::string text = FullPoseInfoText(1.0);
         t.WritePoseInfo("c01", "cover_open", text + "seat_back: 7\n");
       },
       "Missing or invalid seat_back: Error reading pose: ", false},
      {"no toilet_pose",
       [](auto& t) {
         std::string text = FullPoseInfoText(1.0);
         t.WritePoseInfo("c01", "cover_open", text.substr(0, text.find("toilet_pose")));
       },
       "Missing or invalid toilet pose: ", true},
      {"no copy at all", [](auto& t) { t.Compartment("c01/cover_open"); },
       "toilet_pose_info.yaml load failed in ", false},
      {"top level a sequence", [](auto& t) { t.WritePoseInfo("c01", "all_open", "- 1\n- 2\n"); },
       "toilet_pose_info.yaml load failed in ", false},
  };
  for (const Row& row : rows) {
    CompartmentTree tree;
    row.build(tree);
    ToiletInfo info;
    const auto [message, ok] = LoadToiletPoseInfo(tree.root().string(), "c01", info);
    EXPECT_FALSE(ok) << row.name;
    if (row.exact) {
      EXPECT_EQ(message, row.message_prefix) << row.name;
    } else {
      EXPECT_EQ(message.rfind(row.message_prefix, 0), 0u) << row.name << ": " << message;
      EXPECT_GT(message.size(), row.message_prefix.size()) << row.name;
    }
  }
}

TEST(PoseInfoTest, LongSequencesReadTheirFirstThreeNumbers) {
  CompartmentTree tree;
  std::string text = FullPoseInfoText(1.0);
  text.replace(text.find("axis_left_3d: [1, 0, 0]"), 23, "axis_left_3d: [1, 2, 3, 4]");
  tree.WritePoseInfo("c01", "cover_open", text);
  ToiletInfo info;
  ASSERT_TRUE(LoadToiletPoseInfo(tree.root().string(), "c01", info).second);
  EXPECT_EQ(info.lid_front.axis_left_3d, Eigen::Vector3d(1, 2, 3));
}

TEST(PoseInfoTest, EachToiletIdIsAcceptedOrRefusedByTheOneRule) {
  CompartmentTree tree;
  tree.WritePoseInfo("c01", "cover_open", FullPoseInfoText(1.0));
  // A valid copy outside the root: reading it would make the load succeed.
  tree.WriteFile("outside/cover_open/toilet_pose_info.yaml", FullPoseInfoText(9.0));
  const fs::path escape = tree.Link("escape", tree.outside());
  tree.WriteFile("root/plain_file", FullPoseInfoText(1.0));
  const std::string root = fs::canonical(tree.root()).string();
  const std::string nul_id(
      "c0\0"
      "1",
      4);
  struct Row {
    std::string id;
    bool ok;
    std::string warn;  // the one WARN line, empty when accepted
  };
  const Row rows[] = {
      {"c01", true, ""},
      {(tree.root() / "c01").string(), true, ""},
      {"c02", false, "toilet_id has no folder at " + root + "/c02"},
      {"plain_file", false, "toilet_id has no folder at " + root + "/plain_file"},
      {"../c01", false,
       "toilet_id refused: compartment id '../c01' holds '/' but is not an "
       "absolute path"},
      {"a/b", false,
       "toilet_id refused: compartment id 'a/b' holds '/' but is not an absolute "
       "path"},
      {"", false, "toilet_id refused: compartment id is empty"},
      {".", false, "toilet_id refused: compartment id '.' is not a folder name"},
      {nul_id, false, "toilet_id refused: compartment id contains a NUL character"},
      {tree.outside().string(), false,
       "toilet_id refused: compartment id '" + tree.outside().string() +
           "' lies outside the root '" + root + "'"},
      {escape.string(), false,
       "toilet_id refused: compartment id '" + escape.string() + "' leads outside the root '" +
           root + "' through a link"},
  };
  for (const Row& row : rows) {
    records_test::LogCapture log;
    ToiletInfo info;
    const auto [message, ok] = LoadToiletPoseInfo(tree.root().string(), row.id, info);
    EXPECT_EQ(ok, row.ok) << row.id;
    const auto warns = log.Texts("WARN");
    if (row.ok) {
      EXPECT_EQ(message, "");
      EXPECT_TRUE(warns.empty()) << row.id;
      ExpectPart(info.lid_front, SeededPart(1.0, 0));
    } else {
      EXPECT_EQ(message, "Toilet ID folder does not exist: " + row.id);
      EXPECT_EQ(warns, std::vector<std::string>{row.warn}) << row.id;
      EXPECT_FALSE(log.Contains("outside/")) << row.id << " touched a file outside the root";
      EXPECT_EQ(info.lid_front.open_angle_deg, 0.0) << row.id;
    }
  }
}

TEST(LocationTest, RequestLocationTable) {
  struct Row {
    std::string request;
    std::string message;
    Eigen::Vector3d t;
    Eigen::Quaterniond q;
  };
  const Eigen::Quaterniond identity = Eigen::Quaterniond::Identity();
  const Eigen::Quaterniond half_turn_z(0.0, 0.0, 0.0, 1.0);
  const Row rows[] = {
      {"{translation: [1, 2, 3], rotation: [1, 0, 0, 0]}", "", {1, 2, 3}, identity},
      {"{translation: [1, 2, 3], rotation: [2, 0, 0, 0]}", "", {1, 2, 3}, identity},
      {"{translation: [0, 0, 0], rotation: [0, 0, 0, -3]}", "", {0, 0, 0}, {0, 0, 0, -1}},
      {"{translation: [1, 2, 3], rotation: [0, 0, 0, 0]}",
       "Rotation must be a non-zero quaternion (w, x, y, z)",
       {9, 9, 9},
       half_turn_z},
      {"{translation: [1, 2, 3], rotation: [.nan, 0, 0, 0]}",
       "Rotation must be a non-zero quaternion (w, x, y, z)",
       {9, 9, 9},
       half_turn_z},
      {"{translation: [1, .nan, 3], rotation: [1, 0, 0, 0]}",
       "Translation must be a list of 3 finite numbers",
       {9, 9, 9},
       half_turn_z},
      {"{translation: [-.inf, 2, 3], rotation: [1, 0, 0, 0]}",
       "Translation must be a list of 3 finite numbers",
       {9, 9, 9},
       half_turn_z},
      {"{translation: [1, 2, 3]}",
       "Missing 'translation' or 'rotation' in pose",
       {9, 9, 9},
       half_turn_z},
      {"just text", "Missing 'translation' or 'rotation' in pose", {9, 9, 9}, half_turn_z},
      {"{translation: [1, 2], rotation: [1, 0, 0, 0]}",
       "Translation must be a list of 3 numbers",
       {9, 9, 9},
       half_turn_z},
      {"{translation: [1, 2, 3], rotation: [1, 0, 0]}",
       "Rotation must be a list of 4 numbers (w, x, y, z)",
       {9, 9, 9},
       half_turn_z},
  };
  for (const Row& row : rows) {
    Eigen::Vector3d t(9, 9, 9);
    Eigen::Quaterniond q = half_turn_z;
    const auto [message, ok] = LoadLocationFromYaml(YAML::Load(row.request), t, q);
    EXPECT_EQ(message, row.message) << row.request;
    EXPECT_EQ(ok, row.message.empty()) << row.request;
    EXPECT_EQ(t, row.t) << row.request;  // untouched on failure
    EXPECT_TRUE(q.coeffs().isApprox(row.q.coeffs(), 1e-15)) << row.request;
  }
  Eigen::Vector3d t;
  Eigen::Quaterniond q;
  EXPECT_THROW(
      LoadLocationFromYaml(YAML::Load("{translation: [a, 2, 3], rotation: [1, 0, 0, 0]}"), t, q),
      YAML::Exception);
}

TEST(LocationTest, TransformToArmBaseLinkMatchesHandComputedPoints) {
  // Arm base at (1, 2, 3) in the world, turned 90 degrees about z: the base x
  // axis points along world y.
  Eigen::Vector3d t;
  Eigen::Quaterniond q;
  ASSERT_TRUE(LoadLocationFromYaml(
                  YAML::Load("{translation: [1, 2, 3], rotation: [0.7071067811865476, 0, 0, "
                             "0.7071067811865476]}"),
                  t, q)
                  .second);
  ToiletInfo world;
  world.lid_back.axis_left_3d = {2, 2, 3};    // one metre along world x from the base
  world.lid_back.axis_right_3d = {1, 4, 3};   // two metres along world y
  world.lid_back.grasp_point_3d = {1, 2, 5};  // two metres up
  world.lid_back.grasp_point_pose = {1, 0, 0};
  world.lid_back.open_angle_deg = 42.5;
  world.toilet_pose.in_axis = {0, 1, 0};
  ToiletInfo base;
  TransformToArmBaseLink(world, t, q, base);
  EXPECT_TRUE(base.valid);
  const double tol = 1e-12;
  EXPECT_LT((base.lid_back.axis_left_3d - Eigen::Vector3d(0, -1, 0)).norm(), tol);
  EXPECT_LT((base.lid_back.axis_right_3d - Eigen::Vector3d(2, 0, 0)).norm(), tol);
  EXPECT_LT((base.lid_back.grasp_point_3d - Eigen::Vector3d(0, 0, 2)).norm(), tol);
  EXPECT_LT((base.lid_back.grasp_point_pose - Eigen::Vector3d(0, -1, 0)).norm(), tol);
  EXPECT_LT((base.toilet_pose.in_axis - Eigen::Vector3d(1, 0, 0)).norm(), tol);
  EXPECT_LT((base.toilet_pose.up_axis - Eigen::Vector3d(0, 0, 1)).norm(), tol);
  EXPECT_EQ(base.lid_back.open_angle_deg, 42.5);
  // Defaults of the other parts are carried too: (1, 0, 0) - t, turned.
  EXPECT_LT((base.seat_front.grasp_point_3d - Eigen::Vector3d(-2, 0, -3)).norm(), tol);
}

TEST(LocationTest, ScaledRotationActsAsIdentityAndZeroRotationLeavesVectors) {
  Eigen::Vector3d t;
  Eigen::Quaterniond q;
  ASSERT_TRUE(
      LoadLocationFromYaml(YAML::Load("{translation: [1, 0, 0], rotation: [2, 0, 0, 0]}"), t, q)
          .second);
  ToiletInfo world;
  ToiletInfo base;
  TransformToArmBaseLink(world, t, q, base);
  EXPECT_EQ(base.lid_front.grasp_point_3d, Eigen::Vector3d(0, 0, 0));
  EXPECT_EQ(base.lid_front.axis_left_3d, Eigen::Vector3d(-1, 1, 0));
  EXPECT_EQ(base.lid_front.grasp_point_pose, Eigen::Vector3d(0, 0, 1));

  ToiletInfo unrotated;
  TransformToArmBaseLink(world, Eigen::Vector3d(1, 0, 0), Eigen::Quaterniond(0, 0, 0, 0),
                         unrotated);
  EXPECT_EQ(unrotated.lid_front.axis_left_3d, Eigen::Vector3d(-1, 1, 0));
  EXPECT_TRUE(unrotated.valid);
}

}  // namespace
