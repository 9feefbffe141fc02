// The toilet status handler on a rendered scene through the real toilet
// detector and the synthetic engine: answer, flow and detection record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "scene_world.h"
#include "toilet_status_service.h"

namespace status_test {
namespace {

TEST(ToiletStatusSuccess, HalfOpenLidOverClosedSeatWithRecord) {
  SceneWorld world;
  ASSERT_TRUE(world.ready());
  world.settings.record = true;
  world.PublishScene();
  const std::string answer =
      np::AnswerToiletRequest(np::kToiletStatusKind, "task_type: check_all\ntoilet_id: scene",
                              world.settings, world.ScenePorts());
  const YAML::Node doc = YAML::Load(answer);
  EXPECT_TRUE(doc["success"].as<bool>()) << answer;
  EXPECT_EQ(doc["message"].as<std::string>(), "Toilet pose processed successfully");
  EXPECT_EQ(doc["lid"]["status"].as<std::string>(), "Half open");
  EXPECT_NEAR(doc["lid"]["real_angle"].as<double>(), 37.0, 2.0);
  EXPECT_EQ(doc["seat"]["status"].as<std::string>(), "Close");
  EXPECT_NEAR(doc["seat"]["real_angle"].as<double>(), 0.0, 2.0);

  std::vector<std::string> flow = {"reset:toilet_seg"};
  for (const char* step : {"achieve_task_type", "check_task_type", "check_uuid",
                           "check_exist_point", "check_rgb", "check_depth", "check_rsync",
                           "check_camera_info", "check_tf", "process_perception", "post_process"}) {
    flow.push_back(std::string(step) + ":1");
  }
  flow.push_back("check:toilet_seg");
  EXPECT_EQ(world.flow.events, flow);

  // A check task without a location records the identity as the arm base.
  const auto records = world.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(records[0] / "color_success.jpg"));
  const YAML::Node base = YAML::LoadFile((records[0] / "world_to_base.yaml").string());
  EXPECT_EQ(base["translation"].as<std::vector<double>>(), std::vector<double>({0, 0, 0}));
  EXPECT_EQ(base["rotation"].as<std::vector<double>>(), std::vector<double>({1, 0, 0, 0}));
  const YAML::Node tf = YAML::LoadFile((records[0] / "tf_base_to_camera.yaml").string());
  EXPECT_NEAR(tf["translation"][2].as<double>(), world.camera_t.z(), 1e-9);
}

// The arm base turned 90 and 180 degrees against the map: every check task
// answers the true angles, and its points in the map frame, whether the
// base's location comes with the request or from the transform tree.
TEST(ToiletStatusSuccess, CheckTasksWithTheBaseTurnedAgainstTheMap) {
  SceneWorld world;
  ASSERT_TRUE(world.ready());
  const auto scene = fixture_scene::StandardToilet(37.0, 0.0);
  const auto in_base = road_test::ReferenceInfo(scene, Eigen::Vector3d::Zero());
  const Eigen::Vector3d position(2.0, -1.5, 0.0);
  for (const double yaw : {90.0, 180.0}) {
    const std::string id = "turned" + std::to_string(static_cast<int>(yaw));
    const auto in_map = road_test::InMapFrame(in_base, yaw, position);
    world.tree.WritePoseInfo(id, "all_open", PoseInfoText(in_map));
    const Eigen::Quaterniond q(Eigen::AngleAxisd(yaw * M_PI / 180.0, Eigen::Vector3d::UnitZ()));
    const std::string location =
        fmt::format("translation: [{}, {}, {}]\nrotation: [{}, {}, {}, {}]\n", position.x(),
                    position.y(), position.z(), q.w(), q.x(), q.y(), q.z());
    for (const bool from_tf : {false, true}) {
      world.base_tf_ok = from_tf;
      world.base_q = q;
      world.base_t = position;
      for (const char* task : {"check_lid", "check_seat", "check_all"}) {
        SCOPED_TRACE(id + " " + task + (from_tf ? " location from tf" : " location in request"));
        world.PublishScene();
        const std::string request = std::string("task_type: ") + task + "\ntoilet_id: " + id +
                                    "\n" + (from_tf ? "" : location);
        const YAML::Node doc = YAML::Load(np::AnswerToiletRequest(
            np::kToiletStatusKind, request, world.settings, world.ScenePorts()));
        ASSERT_TRUE(doc["success"].as<bool>()) << doc;
        EXPECT_NEAR(doc["lid"]["real_angle"].as<double>(), 37.0, 2.0);
        EXPECT_EQ(doc["lid"]["status"].as<std::string>(), "Half open");
        EXPECT_NEAR(doc["seat"]["real_angle"].as<double>(), 0.0, 2.0);
        EXPECT_EQ(doc["seat"]["status"].as<std::string>(), "Close");
        EXPECT_NEAR(doc["lid"]["left_axis_point"]["x"].as<double>(),
                    in_map.lid_front.axis_left_3d.x(), 1e-9);
        EXPECT_NEAR(doc["lid"]["left_axis_point"]["y"].as<double>(),
                    in_map.lid_front.axis_left_3d.y(), 1e-9);
      }
    }
  }
}

// The same scene as a close task of the status service: the location is
// applied, and with the record switch off nothing is written after a
// completed answer.
TEST(ToiletStatusSuccess, CloseTaskWithoutRecord) {
  SceneWorld world;
  ASSERT_TRUE(world.ready());
  world.PublishScene();
  const std::string answer = np::AnswerToiletRequest(
      np::kToiletStatusKind,
      "task_type: close_lid\ntoilet_id: scene\ntranslation: [0, 0, 0]\nrotation: [1, 0, 0, 0]",
      world.settings, world.ScenePorts());
  const YAML::Node doc = YAML::Load(answer);
  ASSERT_TRUE(doc["success"].as<bool>()) << answer;
  EXPECT_NEAR(doc["lid"]["real_angle"].as<double>(), 37.0, 2.0);
  EXPECT_EQ(doc["lid"]["angle"].as<double>(), 0.0);
  EXPECT_TRUE(world.Records().empty());
  EXPECT_EQ(world.flow.events.back(), "check:toilet_seg");
}

// The close service answers the same scene, reports post_process and never
// checks its flow.
TEST(ToiletCloseSuccess, AnswersWithoutCheckingTheFlow) {
  SceneWorld world;
  ASSERT_TRUE(world.ready());
  world.PublishScene();
  const std::string answer = np::AnswerToiletRequest(
      np::kToiletCloseKind,
      "task_type: close_lid\ntoilet_id: scene\ntranslation: [0, 0, 0]\nrotation: [1, 0, 0, 0]",
      world.settings, world.ScenePorts());
  const YAML::Node doc = YAML::Load(answer);
  EXPECT_EQ(doc["lid"]["status"].as<std::string>(), "Half open") << answer;
  EXPECT_TRUE(doc["success"].as<bool>());
  EXPECT_EQ(world.flow.events.back(), "post_process:1");
}

}  // namespace
}  // namespace status_test
