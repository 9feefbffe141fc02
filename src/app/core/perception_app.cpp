#include "perception_app.h"

#include "engine_config_reader.h"
#include "image_feeds.h"
#include "logger/logger.h"

namespace nuvexia::perception {

PerceptionApp::PerceptionApp(const std::shared_ptr<rclcpp::Node>& node)
    : RosCentre(node), image_feeds_(std::make_shared<ImageFeeds>(node)) {}

PerceptionApp::~PerceptionApp() {
  // The check thread also ends when the context shuts down; the flag covers
  // an object destroyed while the context still runs.
  camera_check_stop_ = true;
  if (camera_check_thread_.joinable()) camera_check_thread_.join();
}

bool PerceptionApp::ReadAiEngineConfig(const std::string& path,
                                       nuvexia::alg::common::AIEngineConfig& config) const {
  return ReadAiEngineConfigFile(path, config);
}

bool PerceptionApp::InitBuffer() {
  twist_queue_ = std::make_shared<nuvexia::utils::SearchedQueue<utils::TwistData>>(10, "unknown");
  imu_euler_queue_ =
      std::make_shared<nuvexia::utils::SearchedQueue<utils::ImuEulerData>>(100, "unknown");
  return true;
}

bool PerceptionApp::StartThread() {
  LOG_INFO("PerceptionApp::StartThread() is called");
  parameter_callback_handle_ = node_->add_on_set_parameters_callback(
      [this](const std::vector<rclcpp::Parameter>& parameters) {
        return DynamicParametersCallback(parameters);
      });
  // The camera health check only watches the sleep manager; it runs beside
  // the executor and ends when the client library shuts down.
  if (!camera_check_thread_.joinable()) {
    camera_check_thread_ = std::thread([this] { CheckCameraCallback(); });
  }
  return true;
}

bool PerceptionApp::InitOthers() {
  service_callback_group_ =
      node_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, true);

  if (config_.is_read_camera_info_from_topic && !ReadCameraInfo()) {
    LOG_ERROR("read camera info failed.");
    return false;
  }

  // Start operations of the switched request services, in this order. A
  // service that cannot start fails the whole start-up.
  struct Switch {
    bool on;
    const char* service;
    bool (PerceptionApp::*start)();
  };
  const Switch switches[] = {
      {config_.use_dedode_loc, "InitLocService", &PerceptionApp::InitLocService},
      {config_.use_toilet_seg, "InitToiletStatusService", &PerceptionApp::InitToiletStatusService},
      {config_.use_toilet_seg_close, "InitToiletStatusCloseService",
       &PerceptionApp::InitToiletStatusCloseService},
      {config_.use_toilet_seg_adaptive, "InitToiletAdaptiveService",
       &PerceptionApp::InitToiletAdaptiveService},
      {config_.use_dirty_seg, "InitDirtyStatusService", &PerceptionApp::InitDirtyStatusService},
  };
  for (const auto& s : switches) {
    if (!s.on || (this->*s.start)()) continue;
    LOG_ERROR("%s failed.", s.service);
    return false;
  }

  // The compartment status service starts always and last.
  if (!InitToiletStatusPoints()) {
    LOG_ERROR("init toilet status points failed");
    return false;
  }
  return true;
}

rcl_interfaces::msg::SetParametersResult PerceptionApp::DynamicParametersCallback(
    std::vector<rclcpp::Parameter> parameters) {
  rcl_interfaces::msg::SetParametersResult result;
  result.successful = true;
  result.reason = "";
  for (const auto& p : parameters) {
    if (p.get_name() != "task_mode") continue;
    const int mode = static_cast<int>(p.as_int());
    auto mode_it = config_.task_mode_thread_yamls.find(mode);
    for (const auto& name : GetNames()) {
      auto worker = GetThread(name);
      if (!worker) continue;
      if (mode_it != config_.task_mode_thread_yamls.end()) {
        auto yaml_it = mode_it->second.find(name);
        if (yaml_it != mode_it->second.end()) {
          worker->ReloadConfigFromYaml(yaml_it->second);
          continue;
        }
      }
      worker->ReloadInitConfigYaml();
    }
  }
  return result;
}

}  // namespace nuvexia::perception
