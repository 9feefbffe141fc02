// A rendered toilet (lid at 37 degrees over a closed seat) behind the fake
// world's ports, detected by the real toilet detector on a synthetic engine.
#pragma once

#include <string>

#include "road_fixture.h"
#include "service_rig.h"

namespace status_test {

namespace fct = fixture_compartment_tree;

inline fct::PartPose FilePart(const bd::ToiletPartPoseInfo& p) {
  fct::PartPose part;
  part.axis_left = p.axis_left_3d;
  part.axis_right = p.axis_right_3d;
  part.grasp_point = p.grasp_point_3d;
  part.grasp_direction = p.grasp_point_pose;
  part.open_angle_deg = p.open_angle_deg;
  return part;
}

inline std::string PoseInfoText(const bd::ToiletInfo& info) {
  return fct::PartSectionText("lid_front", FilePart(info.lid_front)) +
         fct::PartSectionText("lid_back", FilePart(info.lid_back)) +
         fct::PartSectionText("seat_front", FilePart(info.seat_front)) +
         fct::PartSectionText("seat_back", FilePart(info.seat_back)) +
         fct::ToiletPoseSectionText(info.toilet_pose.up_axis, info.toilet_pose.in_axis);
}

// A scene with the lid at 37 degrees over a closed seat, the compartment "scene"
// holding its reference poses (the world frame is the arm base frame), and
// the detector on its synthetic engine.
class SceneWorld : public FakeWorld {
 public:
  explicit SceneWorld(int32_t framework = 71) : rig_(framework, road_test::kPostProcess) {
    const auto scene = fixture_scene::StandardToilet(37.0, 0.0);
    camera_ = road_test::FrontCamera();
    rendering_ = fixture_scene::Render(scene, camera_);
    tree.WritePoseInfo("scene", "all_open",
                       PoseInfoText(road_test::ReferenceInfo(scene, Eigen::Vector3d::Zero())));
    camera_q = camera_.q;
    camera_t = camera_.t;
    infos[kFrame] = CameraInfo(camera_.K(), camera_.width, camera_.height, kFrame);
    ready_ = rig_.detector().Init(rig_.config());
  }

  // The scene's images on the topics and its masks in the engine's outputs.
  void PublishScene() {
    PublishImages();
    rig_.Plant(road_test::Objects(rendering_));
  }
  void PublishImages() {
    images[kColorTopic] = {ImageMessage(rendering_.color, "bgr8", kFrame)};
    images[kDepthTopic] = {ImageMessage(rendering_.depth, "16UC1", kFrame)};
  }

  bool ready() const { return ready_; }
  road_test::Rig& rig() { return rig_; }
  const fixture_scene::Rendering& rendering() const { return rendering_; }
  const fixture_scene::Camera& camera() const { return camera_; }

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
  bool ready_ = false;
  fixture_scene::Camera camera_;
  fixture_scene::Rendering rendering_;
};

}  // namespace status_test
