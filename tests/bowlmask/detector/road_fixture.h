// Shared set-up of the detector tests: a synthetic engine serving tensors
// planted from rendered scenes, a post-process file, and reference poses that
// match the scene geometry.
#pragma once

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "bowlmask/bowlmask.h"
#include "bowlmask/reference_axes.h"
#include "fixture_scene/scene.h"
#include "fixture_tensor/tensor_builder.h"

namespace road_test {

namespace bm = nuvexia::perception::bowlmask;
namespace bd = nuvexia::perception::bowlmask_data;
using Eigen::Vector3d;

inline constexpr char kPostProcess[] =
    "conf_thres: 0.5\n"
    "nms_thres: 0.45\n"
    "topk: 20\n"
    "class: {0: lid_front, 1: lid_back, 2: seat_front, 3: seat_back}\n"
    "merged_classes: {0: 0, 1: 0, 2: 1, 3: 1}\n"
    "fine_class_sign_map: {0: 1, 1: -1, 2: 1, 3: -1}\n";

// Opening angles of the stored reference poses.
inline constexpr double kLidBackDeg = 100.0;
inline constexpr double kSeatBackDeg = 95.0;
inline constexpr double kGraspReach = 0.9;  // grasp point at this share of the part's length

inline bd::ToiletPartPoseInfo PartPose(const fixture_scene::HingedPart& part, double angle,
                                       const Vector3d& offset, double lateral = 0.0) {
  bd::ToiletPartPoseInfo pose;
  pose.axis_left_3d = part.hinge_left + offset;
  pose.axis_right_3d = part.hinge_right + offset;
  const Vector3d across = (part.hinge_right - part.hinge_left).normalized();
  pose.grasp_point_3d = part.PointAt(kGraspReach * part.length, angle) + lateral * across + offset;
  pose.grasp_point_pose = part.NormalAt(angle);
  pose.open_angle_deg = angle;
  return pose;
}

// Reference poses of a scene's toilet, shifted by offset (the answer frame is
// the base frame moved by offset). lateral moves every grasp point along the
// hinge towards its right end.
inline bd::ToiletInfo ReferenceInfo(const fixture_scene::Scene& scene, const Vector3d& offset,
                                    const Vector3d& in_axis = Vector3d(-1, 0, 0),
                                    double lateral = 0.0) {
  bd::ToiletInfo info;
  info.valid = true;
  info.lid_front = PartPose(scene.lid, 0.0, offset, lateral);
  info.lid_back = PartPose(scene.lid, kLidBackDeg, offset, lateral);
  info.seat_front = PartPose(scene.seat, 0.0, offset, lateral);
  info.seat_back = PartPose(scene.seat, kSeatBackDeg, offset, lateral);
  info.toilet_pose.up_axis = Vector3d(0, 0, 1);
  info.toilet_pose.in_axis = in_axis;
  return info;
}

// The robot's usual view: camera in front of and above the toilet.
inline fixture_scene::Camera FrontCamera() {
  return fixture_scene::LookAt(Vector3d(0.85, 0.05, 1.6), Vector3d(0.12, 0.0, 0.42));
}

// The arm held low: the camera looks at the toilet almost level, the floor
// behind it runs out to a grazing distance.
inline fixture_scene::Camera LowCamera() {
  return fixture_scene::LookAt(Vector3d(1.2, 0.1, 0.9), Vector3d(0.1, 0.0, 0.6));
}

// A record expressed in the map frame when the arm base stands at position
// turned by yaw_deg about the vertical: map point = R base point + position.
inline bd::ToiletInfo InMapFrame(const bd::ToiletInfo& base_info, double yaw_deg,
                                 const Vector3d& position) {
  const Eigen::Matrix3d r =
      Eigen::AngleAxisd(yaw_deg * M_PI / 180.0, Vector3d::UnitZ()).toRotationMatrix();
  bd::ToiletInfo map = base_info;
  for (bd::ToiletPartPoseInfo* part :
       {&map.lid_front, &map.lid_back, &map.seat_front, &map.seat_back}) {
    part->axis_left_3d = r * part->axis_left_3d + position;
    part->axis_right_3d = r * part->axis_right_3d + position;
    part->grasp_point_3d = r * part->grasp_point_3d + position;
    part->grasp_point_pose = r * part->grasp_point_pose;
  }
  map.toilet_pose.up_axis = r * map.toilet_pose.up_axis;
  map.toilet_pose.in_axis = r * map.toilet_pose.in_axis;
  return map;
}

inline std::vector<fixture_tensor::PlantedObject> Objects(const fixture_scene::Rendering& r) {
  return fixture_scene::PlantedObjects(r);
}

inline bm::ImageMap Images(const fixture_scene::Rendering& r) {
  return {{"color", std::make_shared<cv::Mat>(r.color)},
          {"depth", std::make_shared<cv::Mat>(r.depth)}};
}

// One detector wired to its own synthetic engine (one framework code each).
class Rig {
 public:
  Rig(int32_t framework, const std::string& post_process_text, int classes = 4,
      cv::Size source = {1280, 720})
      : framework_(framework), feed_(std::make_shared<fixture_tensor::EngineFeed>()) {
    spec_.size = 640;
    spec_.classes = classes;
    spec_.sources = {source};
    fixture_tensor::RegisterSyntheticEngine(framework_, feed_);
    // Unique per process: ctest runs the cases of this program side by side.
    path_ = std::filesystem::temp_directory_path().string() + "/bowlmask_post_" +
            std::to_string(getpid()) + "_" + std::to_string(framework_) + ".yaml";
    std::ofstream(path_) << post_process_text;
    config_.engine_config = fixture_tensor::MakeEngineConfig(spec_, framework_);
    config_.post_process_config_path = path_;
    config_.camera_infos["/camera/color/image_raw"].width = source.width;
    config_.camera_infos["/camera/color/image_raw"].height = source.height;
  }
  ~Rig() {
    nuvexia::alg::common::AIEngine::UnregisterBackend(framework_);
    std::remove(path_.c_str());
  }

  void Plant(const std::vector<fixture_tensor::PlantedObject>& objects) {
    feed_->outputs = fixture_tensor::BuildOutputs(spec_, {objects});
  }

  bm::Bowlmask& detector() { return detector_; }
  const bm::BowlmaskConfig& config() const { return config_; }
  fixture_tensor::EngineFeed& feed() { return *feed_; }

  // Renders the scene, plants its masks and runs one inference.
  bool Detect(const fixture_scene::Scene& scene, const fixture_scene::Camera& camera,
              const bd::ToiletInfo& info, const bd::ToiletInfo& base_info, const std::string& task,
              std::shared_ptr<bd::ToiletStatusResultData>& result,
              fixture_scene::Rendering* rendering = nullptr) {
    const fixture_scene::Rendering r = fixture_scene::Render(scene, camera);
    if (rendering != nullptr) *rendering = r;
    return DetectRendered(r, camera, info, base_info, task, result);
  }

  // Plants the rendering's masks and runs one inference on its images.
  bool DetectRendered(const fixture_scene::Rendering& r, const fixture_scene::Camera& camera,
                      const bd::ToiletInfo& info, const bd::ToiletInfo& base_info,
                      const std::string& task,
                      std::shared_ptr<bd::ToiletStatusResultData>& result) {
    Plant(Objects(r));
    return detector_.DoInference(Images(r), camera.q, camera.t, camera.K(), info, base_info, task,
                                 result);
  }

 private:
  int32_t framework_;
  std::shared_ptr<fixture_tensor::EngineFeed> feed_;
  fixture_tensor::ModelSpec spec_;
  std::string path_;
  bm::BowlmaskConfig config_;
  bm::Bowlmask detector_;
};

}  // namespace road_test
