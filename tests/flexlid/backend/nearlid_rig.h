// A close-range detector wired to a synthetic engine that serves tensors
// planted from rendered scenes, with its post-process file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "fixture_scene/scene.h"
#include "fixture_tensor/tensor_builder.h"
#include "flexlid/nearlid.h"

namespace nearlid_test {

namespace nl = nuvexia::perception::nearlid;
namespace nd = nuvexia::perception::nearlid_data;

inline constexpr char kPostProcess[] =
    "conf_thres: 0.5\n"
    "nms_thres: 0.45\n"
    "topk: 20\n"
    "class: {0: lid_front, 1: lid_back, 2: seat_front, 3: seat_back}\n"
    "merged_classes: {0: 0, 1: 0, 2: 1, 3: 1}\n"
    "fine_class_sign_map: {0: 1, 1: -1, 2: 1, 3: -1}\n";

// The arm camera close in front of and above the toilet.
inline fixture_scene::Camera CloseCamera() {
  return fixture_scene::LookAt(Eigen::Vector3d(0.75, 0.05, 1.3), Eigen::Vector3d(0.12, 0.0, 0.42));
}

inline nl::ImageMap Images(const fixture_scene::Rendering& r) {
  return {{"color", std::make_shared<cv::Mat>(r.color)},
          {"depth", std::make_shared<cv::Mat>(r.depth)}};
}

class Rig {
 public:
  explicit Rig(int32_t framework, const std::string& post_process_text = kPostProcess,
               int cameras = 1)
      : framework_(framework), feed_(std::make_shared<fixture_tensor::EngineFeed>()) {
    spec_.size = 640;
    spec_.classes = 4;
    spec_.sources = {cv::Size(1280, 720)};
    fixture_tensor::RegisterSyntheticEngine(framework_, feed_);
    path_ = std::filesystem::temp_directory_path().string() + "/nearlid_post_" +
            std::to_string(getpid()) + "_" + std::to_string(framework_) + ".yaml";
    std::ofstream(path_) << post_process_text;
    config_.engine_config = fixture_tensor::MakeEngineConfig(spec_, framework_);
    config_.post_process_config_path = path_;
    for (int c = 0; c < cameras; ++c) {
      auto& camera = config_.camera_infos[c == 0 ? "color" : "color" + std::to_string(c)];
      camera.width = 1280;
      camera.height = 720;
    }
  }
  ~Rig() {
    nuvexia::alg::common::AIEngine::UnregisterBackend(framework_);
    std::remove(path_.c_str());
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  void Plant(const std::vector<fixture_tensor::PlantedObject>& objects) {
    feed_->outputs = fixture_tensor::BuildOutputs(spec_, {objects});
  }

  nl::NearlidConfig& config() { return config_; }
  fixture_tensor::EngineFeed& feed() { return *feed_; }
  const fixture_tensor::ModelSpec& spec() const { return spec_; }

  // Plants the rendering's masks and runs one inference.
  bool Detect(nl::Nearlid& detector, const fixture_scene::Rendering& r,
              const fixture_scene::Camera& camera,
              std::shared_ptr<nd::NearlidStatusResultData>& result,
              const nd::ToiletInfo& info = {}) {
    Plant(fixture_scene::PlantedObjects(r));
    return detector.DoInference(Images(r), camera.q, camera.t, camera.K(), info, info, "check_all",
                                result);
  }

 private:
  int32_t framework_;
  std::shared_ptr<fixture_tensor::EngineFeed> feed_;
  fixture_tensor::ModelSpec spec_;
  std::string path_;
  nl::NearlidConfig config_;
};

}  // namespace nearlid_test
