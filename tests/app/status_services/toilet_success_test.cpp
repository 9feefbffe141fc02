// The toilet status handler on a rendered scene through the real toilet
// detector and the synthetic engine: answer, flow and detection record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "road_fixture.h"
#include "service_rig.h"
#include "toilet_status_service.h"

namespace status_test {
namespace {

namespace fct = fixture_compartment_tree;

fct::PartPose FilePart(const bd::ToiletPartPoseInfo& p) {
  fct::PartPose part;
  part.axis_left = p.axis_left_3d;
  part.axis_right = p.axis_right_3d;
  part.grasp_point = p.grasp_point_3d;
  part.grasp_direction = p.grasp_point_pose;
  part.open_angle_deg = p.open_angle_deg;
  return part;
}

std::string PoseInfoText(const bd::ToiletInfo& info) {
  return fct::PartSectionText("lid_front", FilePart(info.lid_front)) +
         fct::PartSectionText("lid_back", FilePart(info.lid_back)) +
         fct::PartSectionText("seat_front", FilePart(info.seat_front)) +
         fct::PartSectionText("seat_back", FilePart(info.seat_back)) +
         fct::ToiletPoseSectionText(info.toilet_pose.up_axis, info.toilet_pose.in_axis);
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scene with the lid at 37 degrees over a closed seat, the compartment "scene"
// holding its reference poses (the world frame is the arm base frame), and
// the detector on its synthetic engine.
class SceneWorld : public FakeWorld {
 public:
  SceneWorld() : rig_(71, road_test::kPostProcess) {
    const auto scene = fixture_scene::StandardToilet(37.0, 0.0);
    camera_ = road_test::FrontCamera();
    rendering_ = fixture_scene::Render(scene, camera_);
    tree.WritePoseInfo("scene", "all_open",
                       PoseInfoText(road_test::ReferenceInfo(scene, Eigen::Vector3d::Zero())));
    camera_q = camera_.q;
    camera_t = camera_.t;
    infos[kFrame] = CameraInfo(camera_.K(), camera_.width, camera_.height, kFrame);
    EXPECT_TRUE(rig_.detector().Init(rig_.config()));
  }

  void PublishScene() {
    images[kColorTopic] = {ImageMessage(rendering_.color, "bgr8", kFrame)};
    images[kDepthTopic] = {ImageMessage(rendering_.depth, "16UC1", kFrame)};
    rig_.Plant(road_test::Objects(rendering_));
  }

  np::ToiletServicePorts ScenePorts() {
    return Ports([this](const np::DetectorImages& images, const Eigen::Quaterniond& q,
                        const Eigen::Vector3d& t, const cv::Matx33d& K,
                        const bd::ToiletInfo& loaded, const bd::ToiletInfo& base,
                        const std::string& task,
                        std::shared_ptr<bd::ToiletStatusResultData>& result) {
      return rig_.detector().DoInference(images, q, t, K, loaded, base, task, result);
    });
  }

 private:
  road_test::Rig rig_;
  fixture_scene::Camera camera_;
  fixture_scene::Rendering rendering_;
};

TEST(ToiletStatusSuccess, HalfOpenLidOverClosedSeatWithRecord) {
  SceneWorld world;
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

// The same scene as a close task of the status service: the location is
// applied, and with the record switch off nothing is written after a
// completed answer.
TEST(ToiletStatusSuccess, CloseTaskWithoutRecord) {
  SceneWorld world;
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
