#include "adaptive_nearlid_detector.h"

#include <utility>

#include "flexlid/nearlid.h"
#include "status_image_wait.h"

namespace nuvexia::perception {
namespace {

class NearlidDetector : public AdaptiveDetector {
 public:
  explicit NearlidDetector(std::shared_ptr<nearlid::Nearlid> nearlid)
      : nearlid_(std::move(nearlid)) {}

  bool Detect(const AdaptiveImages& images, const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
              const cv::Matx33d& K, AdaptiveDetection& detection) override {
    // A default compartment record: the detector reads only its axes.
    const nearlid_data::ToiletInfo info;
    auto result = std::make_shared<nearlid_data::NearlidStatusResultData>();
    if (!nearlid_->DoInference(images, q, t, K, info, info, "check_all", result)) return false;
    detection.label_masks = std::move(result->label_masks);
    detection.point_lists.assign(result->point_lists.size(), {});
    for (size_t g = 0; g < result->point_lists.size(); ++g) {
      for (auto& group : result->point_lists[g]) {
        detection.point_lists[g].push_back({group.label, std::move(group.points)});
      }
    }
    return true;
  }

 private:
  std::shared_ptr<nearlid::Nearlid> nearlid_;
};

}  // namespace

std::shared_ptr<AdaptiveDetector> CreateNearlidDetector(
    const nuvexia::alg::common::AIEngineConfig& engine, const std::string& post_process_path,
    const sensor_msgs::msg::CameraInfo& color_camera) {
  nearlid::NearlidConfig config;
  config.engine_config = engine;
  config.post_process_config_path = post_process_path;
  config.camera_infos["color"] = ConvertFromRosCameraInfo(color_camera);
  auto nearlid = std::make_shared<nearlid::Nearlid>();
  if (!nearlid->Init(config)) return nullptr;
  nearlid->export_point_lists = true;
  return std::make_shared<NearlidDetector>(std::move(nearlid));
}

}  // namespace nuvexia::perception
