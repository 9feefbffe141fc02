// Learned-keypoint localisation service: start-up, result topic, and the
// handler's dispatch between the image localisation and the robot base task.
#include <json/json.h>

#include <cstdio>
#include <exception>

#include "dedode/dedode_inference.h"
#include "dedode/record_files.h"
#include "dedode_loc_request.h"
#include "dedode_loc_support.h"
#include "logger/logger.h"
#include "utils/credential_mask.h"
#include "thread_name.h"

namespace nuvexia::perception {

using dedode::DedodeLoc;
using quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;

namespace {

// Camera information of a colour camera as the localiser keeps it.
dedode::CameraInfoData ToCameraInfoData(const sensor_msgs::msg::CameraInfo& info) {
  dedode::CameraInfoData c;
  c.K = cv::Mat::zeros(3, 3, CV_32F);
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col)
      c.K.at<float>(r, col) = static_cast<float>(info.k[static_cast<size_t>(3 * r + col)]);
  for (double d : info.d) c.D.push_back(static_cast<float>(d));
  return c;
}

}  // namespace

bool PerceptionApp::InitLocService() {
  // Topic and service names are checked by the middleware, which throws on
  // an invalid one (an empty service name included): a failed start, not an
  // ended process.
  try {
    loc_res_publisher_ = node_->create_publisher<std_msgs::msg::String>(
        config_.loc_res_topic, rclcpp::QoS(rclcpp::KeepLast(1)));
  } catch (const std::exception& e) {
    LOG_ERROR("loc res topic %s refused: %s", config_.loc_res_topic.c_str(), e.what());
    return false;
  }
  dedode_loc_ = std::make_shared<DedodeLoc>();
  if (!DedodeLoc::ReadConfig(config_.dedode_inference_config_path, config_.config_dir,
                             dedode_config_)) {
    LOG_ERROR("read dedode config failed");
    return false;
  }
  for (const auto& [frame_id, info] : color_camera_infos_) {
    if (info) dedode_config_.camera_infos[frame_id] = ToCameraInfoData(*info);
  }
  if (!dedode_loc_->Init(dedode_config_)) {
    LOG_ERROR("init dedode failed");
    return false;
  }
  try {
    loc_service_ = node_->create_service<ArmPerceptionCommon>(
        config_.loc_service_name,
        [this](const std::shared_ptr<ArmPerceptionCommon::Request> request,
               std::shared_ptr<ArmPerceptionCommon::Response> response) {
          const auto secrets = request ? utils::RegisterRequestSecrets(request->request)
                                       : utils::SecretRegistry::RequestScope();
          HandleArmEndNoArucoLocalizationServiceLocal(request, response);
        },
        rmw_qos_profile_services_default, service_callback_group_);
  } catch (const std::exception& e) {
    LOG_ERROR("loc service name \"%s\" refused: %s", config_.loc_service_name.c_str(), e.what());
    return false;
  }
  // The handler's image waits find their cameras matched.
  image_feeds_->Subscribe(config_.loc_color_camera_topic);
  image_feeds_->Subscribe(config_.loc_depth_camera_topic);
  return true;
}

void PerceptionApp::PubLocRes(const YAML::Node& res) {
  if (!loc_res_publisher_) {
    LOG_ERROR("loc res null ptr");
    return;
  }
  if (!res.IsDefined()) {
    LOG_ERROR("yaml not defined when pub");
    return;
  }
  try {
    std_msgs::msg::String msg;
    msg.data = YAML::Dump(res);
    loc_res_publisher_->publish(msg);
  } catch (const YAML::Exception& e) {
    LOG_ERROR("pub loc res failed, message is %s", e.what());
  }
}

void PerceptionApp::HandleArmEndNoArucoLocalizationServiceLocal(
    const std::shared_ptr<ArmPerceptionCommon::Request> request,
    std::shared_ptr<ArmPerceptionCommon::Response> response) {
  LocRequestHandler handler(*this, response);
  handler.Run(request ? request->request : std::string());
}

LocRequestHandler::LocRequestHandler(PerceptionApp& app, std::shared_ptr<Response> response)
    : app_(app), response_(std::move(response)) {}

void LocRequestHandler::Run(const std::string& request_text) {
  SetCallbackThreadName("loc_svc_lo");
  answer_["success"] = false;
  try {
    Dispatch(request_text);
  } catch (const YAML::Exception& e) {
    LOG_ERROR("load request yaml failed, msg is %s", e.what());
    Answer(std::string("load request yaml failed, msg is ") + e.what());
  } catch (const Json::Exception& e) {
    Answer(std::string("load request json failed, msg is ") + e.what());
  } catch (const std::exception& e) {
    LOG_ERROR("internal error: %s", e.what());
    Answer(std::string("internal error: ") + e.what());
  } catch (...) {
    LOG_ERROR("internal error: unknown exception");
    Answer("internal error: unknown exception");
  }
}

void LocRequestHandler::Dispatch(const std::string& request_text) {
  request_ = YAML::Load(request_text);
  dedode::DedodeInferenceConfig& config = app_.dedode_config_;
  if (config.record_input) {
    // Every request gets a folder of its own; without one nothing is recorded.
    std::string folder;
    recording_ = dedode::CreateTimeFolder(config.record_path_base, folder);
    if (!recording_) {
      LOG_ERROR("no record folder under %s, request not recorded", config.record_path_base.c_str());
    }
    config.record_path = recording_ ? folder : "";
    if (app_.dedode_loc_) {
      app_.dedode_loc_->ResetRecordNode();
      app_.dedode_loc_->config().record_path = config.record_path;
    }
  }
  const std::string task = request_["task_type"].as<std::string>();
  if (task != "loc_no_aruco" && task != "loc_robot_base") {
    const std::string message = "invalid type " + task + " not " + "loc_no_aruco";
    LOG_ERROR("%s ", message.c_str());
    End(message);
    return;
  }
  RobotBasePose pose;
  const bool pose_read = GetRobotBaseTransform(request_, pose);
  Eigen::Matrix4d mount;
  if (!Lookup(pose.child_frame_id, app_.config_.base_frame, app_.node_->now(), mount)) {
    const std::string message = "get arm base in base of " + request_["uuid"].as<std::string>() +
                                " " + request_["map_type"].as<std::string>() + " tf failed ";
    LOG_ERROR("%s ", message.c_str());
    End(message);
    return;
  }
  if (task == "loc_robot_base") {
    RobotBaseTask(pose, pose_read, mount);
  } else {
    ImageLocalisation(pose, pose_read, mount);
  }
}

bool LocRequestHandler::Lookup(const std::string& target, const std::string& source,
                               const rclcpp::Time& time, Eigen::Matrix4d& pose) {
  Eigen::Quaterniond q;
  Eigen::Vector3d t;
  double stamp = 0;
  if (!app_.LookupTransform(target, source, time, q, t, stamp, 0.3)) return false;
  pose = loc_detail::PoseMatrix(q, t);
  if (recording_) {
    dedode::AddTransformToYaml(q, t, target, source, tf_records_);
    dedode::SaveTransformYaml(app_.dedode_config_.record_path, q, t, target, source);
  }
  return true;
}

void LocRequestHandler::Answer(const std::string& message) {
  answer_["message"] = message;
  if (response_) response_->response = YAML::Dump(answer_);
}

void LocRequestHandler::End(const std::string& message) {
  Answer(message);
  app_.PubLocRes(tf_records_);
}

}  // namespace nuvexia::perception
