// The application object of the perception node: reads the parameters and
// configuration files, the camera information, and starts the services.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <lifecycle_msgs/srv/get_state.hpp>
#include <quorvane_arm_perception_srvs/srv/arm_perception_common.hpp>
#include <quorvane_protocol/msg/exception_handle.hpp>
#include <quorvane_protocol/srv/arm_pos_error_correct.hpp>
#include <rcl_interfaces/msg/set_parameters_result.hpp>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <std_msgs/msg/string.hpp>
#include <yaml-cpp/yaml.h>
#include <visualization_msgs/msg/marker_array.hpp>

#include "ai_engine/ai_engine.h"
#include "app_records.h"
#include "bowlmask/bowlmask.h"
#include "grimemap/grimemap.h"
#include "dedode/localiser_config.h"
#include "perception_app_config.h"
#include "perception_app_constants.h"
#include "ros_centre/ros_centre.h"
#include "thread_name.h"

namespace nuvexia::perception {

namespace dedode {
class DedodeLoc;
}
class LocRequestHandler;

using CameraInfoMap = std::map<std::string, std::shared_ptr<sensor_msgs::msg::CameraInfo>>;
// Whatever the node returns for an on-set-parameters registration.
using ParameterCallbackHandle =
    decltype(std::declval<rclcpp::Node&>().add_on_set_parameters_callback({}));

class AdaptiveDetector;

class __attribute__((visibility("default"))) PerceptionApp : public nuvexia::RosCentre {
 public:
  explicit PerceptionApp(const std::shared_ptr<rclcpp::Node>& node);
  ~PerceptionApp();

  bool InitBuffer() override;
  bool ReadParam() override;
  bool StartThread() override;
  bool InitOthers() override;

  bool ReadAiEngineConfig(const std::string& path,
                          nuvexia::alg::common::AIEngineConfig& config) const;
  bool ReadCameraInfo();
  bool ReadSingleCameraInfo(const std::string& topic, bool is_depth);
  bool ReadToiletStatusPointsParam();
  rcl_interfaces::msg::SetParametersResult DynamicParametersCallback(
      std::vector<rclcpp::Parameter> parameters);
  void CheckCameraCallback();

  // ArUco localisation, which a deployment switches on: it calls
  // InitArucoDetectionThread after InitOthers and before the workers start,
  // runs PubArucoDetectionThread on a thread of its own (it returns once the
  // client library shuts down) and feeds the worker's input queue.
  bool InitArucoDetectionThread();
  void HandleArmEndLocalizationService(
      const std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Request>
          request,
      std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Response> response);
  void PubArucoDetectionThread();

  // Segmentation status services: toilet status, close and dirt status.
  bool InitToiletStatusService();
  bool InitToiletStatusCloseService();
  bool InitDirtyStatusService();
  void HandleToiletSegStatusService(
      const std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Request>
          request,
      std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Response> response);
  void HandleToiletSegStatusCloseService(
      const std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Request>
          request,
      std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Response> response);
  void HandleDirtySegStatusService(
      const std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Request>
          request,
      std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Response> response);
  // Grasp correction service (ArmPosErrorCorrect).
  bool InitToiletAdaptiveService();
  void HandleArmPosErrorCorrect(
      const std::shared_ptr<quorvane_protocol::srv::ArmPosErrorCorrect::Request> request,
      std::shared_ptr<quorvane_protocol::srv::ArmPosErrorCorrect::Response> response);
  // Learned-keypoint localisation: start-up (when use_dedode_loc is on), the
  // result topic and the service handler. The remote handler posts the images
  // to loc_url instead; no service leads to it.
  bool InitLocService();
  void PubLocRes(const YAML::Node& res);
  void HandleArmEndNoArucoLocalizationServiceLocal(
      const std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Request>
          request,
      std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Response> response);
  void HandleArmEndNoArucoLocalizationService(
      const std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Request>
          request,
      std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Response> response);

  const PerceptionAppConfig& config() const { return config_; }
  const CameraInfoMap& color_camera_infos() const { return color_camera_infos_; }
  const CameraInfoMap& depth_camera_infos() const { return depth_camera_infos_; }

  // Longest wait for one camera information message, on the node's clock and
  // on the wall clock alike (a simulated clock may stand still).
  static constexpr double kCameraInfoWaitSec = 5.0;

 protected:
  PerceptionAppConfig config_;
  CameraInfoMap color_camera_infos_;
  CameraInfoMap depth_camera_infos_;
  std::shared_ptr<nuvexia::utils::SearchedQueue<utils::ImuEulerData>> imu_euler_queue_;
  std::shared_ptr<nuvexia::utils::SearchedQueue<utils::TwistData>> twist_queue_;
  rclcpp::Publisher<quorvane_protocol::msg::ExceptionHandle>::SharedPtr exception_handle_publisher_;
  rclcpp::Client<lifecycle_msgs::srv::GetState>::SharedPtr sleep_state_client_;
  std::thread camera_check_thread_;
  std::atomic<bool> camera_check_stop_{false};  // set by the destructor
  ParameterCallbackHandle parameter_callback_handle_;
  rclcpp::CallbackGroup::SharedPtr service_callback_group_;
  // Members of the services follow here.
  std::string aruco_thread_name_;
  rclcpp::Service<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon>::SharedPtr aruco_service_;
  rclcpp::Publisher<visualization_msgs::msg::MarkerArray>::SharedPtr aruco_marker_publisher_;
  // Grasp correction service.
  std::shared_ptr<rclcpp::Node> adaptive_wait_node_;
  std::shared_ptr<AdaptiveDetector> adaptive_detector_;
  rclcpp::Service<quorvane_protocol::srv::ArmPosErrorCorrect>::SharedPtr adaptive_service_;

  // Segmentation status services: what each start-up creates, kept for the
  // life of the application.
  struct ToiletServiceSlot {
    std::shared_ptr<bowlmask::BowlmaskConfig> config;
    std::shared_ptr<rclcpp::Node> wait_node;
    std::shared_ptr<bowlmask::Bowlmask> detector;
    rclcpp::Service<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon>::SharedPtr service;
  };
  ToiletServiceSlot toilet_status_;
  ToiletServiceSlot toilet_status_close_;
  std::shared_ptr<grimemap::GrimemapConfig> dirty_status_config_;
  std::shared_ptr<grimemap::Grimemap> dirty_status_detector_;
  rclcpp::Service<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon>::SharedPtr
      dirty_status_service_;
  // Learned-keypoint localisation.
  friend class LocRequestHandler;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr loc_res_publisher_;
  std::shared_ptr<dedode::DedodeLoc> dedode_loc_;
  rclcpp::Service<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon>::SharedPtr loc_service_;
  dedode::DedodeInferenceConfig dedode_config_;
  // One POST to loc_url and the arm base pose of its answer (remote handler).
  void ExchangeWithServer(const std::string& body, YAML::Node& answer);

 private:
  bool StartToiletService(ToiletServiceSlot& slot, const std::string& wait_node_name,
                          const std::string& service_name, bool close);
  void AnswerToiletService(
      const ToiletServiceSlot& slot, bool close,
      const std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Request>&
          request,
      const std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Response>&
          response);

  template <class T>
  bool ReadOne(const char* name, T& member, bool warn_only = false);
};

}  // namespace nuvexia::perception
