// What the toilet status and close services share inside PerceptionApp: the
// start-up steps, the ports of the handler core and the flow trace.
#include <exception>

#include "flow_trace/flow_trace.h"

#include "logger/logger.h"
#include "perception_app.h"
#include "status_image_wait.h"
#include "status_service_ports.h"
#include "status_service_startup.h"
#include "toilet_status_service.h"
#include "utils/credential_mask.h"

namespace nuvexia::perception {

using ArmPerceptionCommon = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;

FlowPort ProcessFlowTrace() {
  using quorvane::trace::FlowTrace;
  FlowPort flow;
  flow.reset = [](const std::string& id) { FlowTrace::GetInstance().ResetFlow(id); };
  flow.trace = [](const std::string& id, const std::string& step, bool ok) {
    FlowTrace::GetInstance().Trace(id, step, ok);
  };
  flow.check = [](const std::string& id) { (void)FlowTrace::GetInstance().CheckFlow(id); };
  return flow;
}

bool GuardStartup(const char* operation, const std::function<bool()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    // A configuration reader's error names its file, a parameter's value.
    LOG_ERROR("%s raised: %s", operation, utils::MaskCredentials(e.what()).c_str());
  } catch (...) {
    LOG_ERROR("%s raised an unknown error", operation);
  }
  return false;
}

bool TakeStartupCamera(
    ImageFeeds& feeds, const std::string& topic,
    const std::map<std::string, std::shared_ptr<sensor_msgs::msg::CameraInfo>>& infos,
    std::map<std::string, DetectorCamera>& cameras) {
  sensor_msgs::msg::Image image;
  if (!wait_for_message_image(image, feeds, topic, 10)) {
    LOG_ERROR("wait for %s failed.", topic.c_str());
    return false;
  }
  const auto it = infos.find(image.header.frame_id);
  if (it == infos.end() || !it->second) {
    LOG_ERROR("no camera info in frame id %s", image.header.frame_id.c_str());
    return false;
  }
  cameras[topic] = ConvertFromRosCameraInfo(*it->second);
  return true;
}

bool PerceptionApp::StartToiletService(ToiletServiceSlot& slot, const std::string& service_name,
                                       bool close) {
  slot.config = std::make_shared<bowlmask::BowlmaskConfig>();
  slot.config->engine_config = config_.bowlmask_engine_config;
  slot.config->post_process_config_path = config_.post_process_bowlmask_config_path;
  if (!TakeStartupCamera(*image_feeds_, config_.toilet_status_color_camera_topic,
                         color_camera_infos_, slot.config->camera_infos)) {
    return false;
  }
  // The handler's depth waits find their camera matched.
  image_feeds_->Subscribe(config_.toilet_status_depth_camera_topic);
  slot.detector = std::make_shared<bowlmask::Bowlmask>();
  if (!slot.detector->Init(*slot.config)) return false;
  slot.service = node_->create_service<ArmPerceptionCommon>(
      service_name,
      [this, close](const std::shared_ptr<ArmPerceptionCommon::Request> request,
                    std::shared_ptr<ArmPerceptionCommon::Response> response) {
        const auto secrets = utils::RegisterRequestSecrets(request->request);
        if (close) {
          HandleToiletSegStatusCloseService(request, response);
        } else {
          HandleToiletSegStatusService(request, response);
        }
      },
      rmw_qos_profile_services_default, service_callback_group_);
  return true;
}

void PerceptionApp::AnswerToiletService(
    const ToiletServiceSlot& slot, bool close,
    const std::shared_ptr<ArmPerceptionCommon::Request>& request,
    const std::shared_ptr<ArmPerceptionCommon::Response>& response) {
  ToiletServiceSettings settings;
  settings.color_topic = config_.toilet_status_color_camera_topic;
  settings.depth_topic = config_.toilet_status_depth_camera_topic;
  settings.toilet_info_root = config_.toilet_info_root_path;
  settings.record = config_.record_toilet_detection;
  settings.record_base = config_.record_toilet_detection_path_base;

  ToiletServicePorts ports;
  ports.wait_image = [feeds = image_feeds_](const std::string& topic,
                                            sensor_msgs::msg::Image& out) {
    return wait_for_message_image(out, *feeds, topic, 1);
  };
  ports.camera_info =
      [this](const std::string& frame_id) -> std::shared_ptr<const sensor_msgs::msg::CameraInfo> {
    const auto it = color_camera_infos_.find(frame_id);
    return it == color_camera_infos_.end() ? nullptr : it->second;
  };
  ports.camera_pose = [this](Eigen::Quaterniond& q, Eigen::Vector3d& t) {
    double stamp = 0.0;
    rclcpp::Clock clock(RCL_SYSTEM_TIME);
    return LookupTransform(config_.base_frame, config_.camera_tool_link_frame, clock.now(), q, t,
                           stamp, 0.3);
  };
  // The latest transform from the world frame into the arm base, inverted
  // into the base's location in the world.
  ports.base_in_world = [this](Eigen::Quaterniond& q, Eigen::Vector3d& t) {
    double stamp = 0.0;
    Eigen::Quaterniond q_base_world;
    Eigen::Vector3d t_base_world;
    if (!LookupTransform(config_.base_frame, config_.adaptive_world_frame, rclcpp::Time(0),
                         q_base_world, t_base_world, stamp, 0.3)) {
      return false;
    }
    q = q_base_world.normalized().conjugate();
    t = -(q * t_base_world);
    return true;
  };
  ports.detect = [detector = slot.detector](
                     const DetectorImages& images, const Eigen::Quaterniond& q,
                     const Eigen::Vector3d& t, const cv::Matx33d& K,
                     const bowlmask_data::ToiletInfo& loaded, const bowlmask_data::ToiletInfo& base,
                     const std::string& task,
                     std::shared_ptr<bowlmask_data::ToiletStatusResultData>& result) {
    return detector->DoInference(images, q, t, K, loaded, base, task, result);
  };
  ports.flow = ProcessFlowTrace();
  response->response = AnswerToiletRequest(close ? kToiletCloseKind : kToiletStatusKind,
                                           request->request, settings, ports);
}

}  // namespace nuvexia::perception
