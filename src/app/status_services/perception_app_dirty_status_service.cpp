// The dirt status service of PerceptionApp: start-up and rclcpp adapter.
#include <algorithm>

#include "decode_worker.h"
#include "dirty_status_service.h"
#include "logger/logger.h"
#include "utils/credential_mask.h"
#include "perception_app.h"
#include "status_image_wait.h"
#include "status_service_startup.h"

namespace nuvexia::perception {

using ArmPerceptionCommon = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;

bool PerceptionApp::InitDirtyStatusService() {
  return GuardStartup("InitDirtyStatusService", [this] {
    if (!StartRequestImageWorker()) return false;
    dirty_status_config_ = std::make_shared<grimemap::GrimemapConfig>();
    dirty_status_config_->engine_config = config_.grimemap_engine_config;
    dirty_status_config_->post_process_config_path = config_.post_process_grimemap_config_path;
    if (!TakeStartupCamera(*image_feeds_, config_.dirty_status_color_camera_topic,
                           color_camera_infos_, dirty_status_config_->camera_infos)) {
      return false;
    }
    dirty_status_detector_ = std::make_shared<grimemap::Grimemap>();
    if (!dirty_status_detector_->Init(*dirty_status_config_)) return false;
    dirty_status_service_ = node_->create_service<ArmPerceptionCommon>(
        config_.dirty_status_service_name,
        [this](const std::shared_ptr<ArmPerceptionCommon::Request> request,
               std::shared_ptr<ArmPerceptionCommon::Response> response) {
          const auto secrets = utils::RegisterRequestSecrets(request->request);
          HandleDirtySegStatusService(request, response);
        },
        rmw_qos_profile_services_default, service_callback_group_);
    return true;
  });
}

// The decode worker's limits, then the worker itself. Limits that cannot be
// used fail the start-up; a worker that does not start is an ERROR, and each
// request image tries it again (its answer names the reason).
static_assert(kMaxImageFileBytes <= kMaxWorkerFileBytes,
              "every image file the dirt service reads goes to the decode worker");

bool PerceptionApp::StartRequestImageWorker() {
  PerceptionAppConfig& c = config_;
  if (!ReadOne("request_image_decode_cpu_s", c.request_image_decode_cpu_s) ||
      !ReadOne("request_image_decode_memory_mib", c.request_image_decode_memory_mib) ||
      !ReadOne("request_image_decode_wall_s", c.request_image_decode_wall_s)) {
    return false;
  }
  DecodeLimits limits;
  limits.cpu_seconds = c.request_image_decode_cpu_s;
  limits.memory_bytes = uint64_t(std::max(c.request_image_decode_memory_mib, 0)) << 20;
  limits.wall_seconds = c.request_image_decode_wall_s;
  if (const auto refusal = DecodeLimitsRefusal(limits)) {
    LOG_ERROR("request image decode limits: %s", refusal->c_str());
    return false;
  }
  const std::string program = DecodeWorkerBesideThisProgram();
  request_image_worker_ = std::make_shared<DecodeWorker>(program, limits);
  if (const auto failure = request_image_worker_->Start()) {
    LOG_ERROR("request image decoding (%s): %s", program.c_str(), failure->c_str());
  }
  return true;
}

void PerceptionApp::HandleDirtySegStatusService(
    const std::shared_ptr<ArmPerceptionCommon::Request> request,
    std::shared_ptr<ArmPerceptionCommon::Response> response) {
  DirtyServiceSettings settings;
  settings.color_topic = config_.dirty_status_color_camera_topic;
  settings.image_roots = {config_.toilet_info_root_path, config_.record_toilet_detection_path_base};
  DirtyServicePorts ports;
  ports.wait_image = [feeds = image_feeds_](const std::string& topic,
                                            sensor_msgs::msg::Image& out) {
    return wait_for_message_image(out, *feeds, topic, 1);
  };
  ports.decode_image = [worker = request_image_worker_](const std::vector<unsigned char>& bytes) {
    return DecodeRequestImage(bytes, *worker);
  };
  ports.detect = [detector = dirty_status_detector_](
                     const DetectorImages& images, std::shared_ptr<DirtyStatusResultData>& result) {
    return detector->DoInference(images, result);
  };
  ports.flow = ProcessFlowTrace();
  response->response = AnswerDirtyRequest(request->request, settings, ports);
}

}  // namespace nuvexia::perception
