// The grasp correction service (ArmPosErrorCorrect) of PerceptionApp: its
// start-up with the close-range detector and the handler, a thin layer over
// CorrectArmPose that supplies images, camera pose, detector and programs.
#include <exception>

#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/image.hpp>

#include "adaptive_correction.h"
#include "adaptive_nearlid_detector.h"
#include "adaptive_outside_programs.h"
#include "logger/logger.h"
#include "perception_app.h"
#include "status_image_wait.h"
#include "status_service_startup.h"
#include "thread_name.h"
#include "utils/credential_mask.h"

namespace nuvexia::perception {
namespace {

constexpr double kCameraPoseTimeoutSec = 0.3;

}  // namespace

bool PerceptionApp::InitToiletAdaptiveService() {
  // Every step inside the guard: an error raised by the first image wait (a
  // topic name the middleware refuses) is reported under this start-up.
  return GuardStartup("InitToiletAdaptiveService", [this] {
    const std::string& topic = config_.toilet_status_color_camera_topic;
    sensor_msgs::msg::Image image;
    if (!wait_for_message_image(image, *image_feeds_, topic, 10)) {
      LOG_ERROR("[自适应修正] wait for %s failed.", topic.c_str());
      return false;
    }
    const auto info = color_camera_infos_.find(image.header.frame_id);
    if (info == color_camera_infos_.end() || !info->second) {
      LOG_ERROR("[自适应修正] no camera info in frame id %s", image.header.frame_id.c_str());
      return false;
    }
    try {
      adaptive_detector_ = CreateNearlidDetector(
          config_.nearlid_engine_config, config_.post_process_nearlid_config_path, *info->second);
    } catch (const std::exception& e) {
      LOG_ERROR("[自适应修正] PCR detector Init failed: %s",
                utils::MaskCredentials(e.what()).c_str());
      return false;
    }
    if (!adaptive_detector_) {
      LOG_ERROR("[自适应修正] PCR detector Init failed.");
      return false;
    }
    // The handler's depth waits find their camera matched.
    image_feeds_->Subscribe(config_.toilet_status_depth_camera_topic);
    try {
      using Service = quorvane_protocol::srv::ArmPosErrorCorrect;
      adaptive_service_ = node_->create_service<Service>(
          config_.adaptive_pos_error_service_name,
          [this](const std::shared_ptr<Service::Request> request,
                 std::shared_ptr<Service::Response> response) {
            const auto secrets = utils::RegisterRequestFields(
                {{"toilet_id", request->toilet_id}, {"task_type", request->task_type}});
            HandleArmPosErrorCorrect(request, response);
          },
          rmw_qos_profile_services_default, service_callback_group_);
    } catch (const std::exception& e) {
      LOG_ERROR("[自适应修正] PCR detector Init failed: %s",
                utils::MaskCredentials(e.what()).c_str());
      return false;
    }
    LOG_INFO_FMT("[自适应修正] service 就绪: pos_error='{}', world_frame='{}'",
                 config_.adaptive_pos_error_service_name, config_.adaptive_world_frame);
    return true;
  });
}

void PerceptionApp::HandleArmPosErrorCorrect(
    const std::shared_ptr<quorvane_protocol::srv::ArmPosErrorCorrect::Request> request,
    std::shared_ptr<quorvane_protocol::srv::ArmPosErrorCorrect::Response> response) {
  SetCallbackThreadName("arm_pos_err_svc");
  response->x.clear();
  response->y.clear();
  response->z.clear();

  AdaptiveSettings settings;
  settings.camera_tool_link_frame = config_.camera_tool_link_frame;
  settings.color_topic = config_.toilet_status_color_camera_topic;
  settings.depth_topic = config_.toilet_status_depth_camera_topic;
  settings.toilet_info_root = config_.toilet_info_root_path;
  settings.script_path = config_.adaptive_script_path;
  settings.save_raw = config_.adaptive_save_raw_data;
  settings.save_visualization = config_.adaptive_save_visualization;
  settings.dry_run = config_.adaptive_dry_run;
  settings.record_root = AdaptiveRecordRoot();
  settings.color_camera_infos = color_camera_infos_;

  AdaptivePorts ports;
  ports.start_recording = [](const std::string& color, const std::string& depth) {
    StartBackgroundRosbagRecord(color, depth);
  };
  ports.wait_image = [this](const std::string& topic, int seconds) -> ImageMsgPtr {
    auto image = std::make_shared<sensor_msgs::msg::Image>();
    if (!wait_for_message_image(*image, *image_feeds_, topic, seconds)) {
      return nullptr;
    }
    return image;
  };
  ports.camera_pose = [this](Eigen::Quaterniond& q, Eigen::Vector3d& t) {
    double stamp = 0.0;
    return LookupTransform(config_.base_frame, config_.camera_tool_link_frame,
                           rclcpp::Clock(RCL_SYSTEM_TIME).now(), q, t, stamp,
                           kCameraPoseTimeoutSec);
  };
  ports.detector = adaptive_detector_.get();
  ports.grasp_script = [](const std::filesystem::path& work,
                          const std::vector<Eigen::Vector3d>& cloud, const std::string& component,
                          const std::string& script, Eigen::Vector3d& target, double phi_deg,
                          double between_ratio) {
    return InvokePythonGraspScript(work, cloud, component, script, target, phi_deg, between_ratio);
  };

  AdaptiveRequest core_request;
  core_request.toilet_id = request->toilet_id;
  core_request.task_type = request->task_type;
  core_request.path_id = request->path_id;
  core_request.endpose_index = request->endpose_index;
  const AdaptiveAnswer answer = CorrectArmPose(core_request, settings, ports);
  response->x = answer.x;
  response->y = answer.y;
  response->z = answer.z;
}

}  // namespace nuvexia::perception
