// The application object of the perception node: reads the parameters and
// configuration files, the camera information, and starts the services.
#pragma once

#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Eigen/Geometry>
#include <lifecycle_msgs/srv/get_state.hpp>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <quorvane_arm_perception_srvs/srv/arm_perception_common.hpp>
#include <quorvane_protocol/msg/exception_handle.hpp>
#include <quorvane_protocol/srv/arm_pos_error_correct.hpp>
#include <rcl_interfaces/msg/set_parameters_result.hpp>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <std_msgs/msg/string.hpp>
#include <yaml-cpp/yaml.h>
#include <sensor_msgs/msg/joint_state.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>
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
#include "toilet_status_points/angle_kalman_filter.h"
#include "toilet_status_points/arm_model/collision_geometry.h"
#include "toilet_status_points_perception_app.h"

namespace nuvexia::perception::toilet_status_points {
class ToiletStatusPoints;
namespace cloud_filter {
class CloudFilter;
}
}  // namespace nuvexia::perception::toilet_status_points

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
class DecodeWorker;
class ImageFeeds;

class __attribute__((visibility("default"))) PerceptionApp : public nuvexia::RosCentre {
 public:
  explicit PerceptionApp(const std::shared_ptr<rclcpp::Node>& node);
  virtual ~PerceptionApp();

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
  // The camera images every image wait of the services takes from.
  std::shared_ptr<ImageFeeds> image_feeds_;
  // Members of the services follow here.
  std::string aruco_thread_name_;
  rclcpp::Service<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon>::SharedPtr aruco_service_;
  rclcpp::Publisher<visualization_msgs::msg::MarkerArray>::SharedPtr aruco_marker_publisher_;
  // Grasp correction service.
  std::shared_ptr<AdaptiveDetector> adaptive_detector_;
  rclcpp::Service<quorvane_protocol::srv::ArmPosErrorCorrect>::SharedPtr adaptive_service_;

  // Segmentation status services: what each start-up creates, kept for the
  // life of the application.
  struct ToiletServiceSlot {
    std::shared_ptr<bowlmask::BowlmaskConfig> config;
    std::shared_ptr<bowlmask::Bowlmask> detector;
    rclcpp::Service<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon>::SharedPtr service;
  };
  ToiletServiceSlot toilet_status_;
  ToiletServiceSlot toilet_status_close_;
  std::shared_ptr<grimemap::GrimemapConfig> dirty_status_config_;
  std::shared_ptr<grimemap::Grimemap> dirty_status_detector_;
  rclcpp::Service<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon>::SharedPtr
      dirty_status_service_;
  // Decodes the dirt service's request images (a worker process).
  std::shared_ptr<DecodeWorker> request_image_worker_;
  bool StartRequestImageWorker();
  // Learned-keypoint localisation.
  friend class LocRequestHandler;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr loc_res_publisher_;
  std::shared_ptr<dedode::DedodeLoc> dedode_loc_;
  rclcpp::Service<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon>::SharedPtr loc_service_;
  dedode::DedodeInferenceConfig dedode_config_;
  // One POST to loc_url and the arm base pose of its answer (remote handler).
  void ExchangeWithServer(const std::string& body, YAML::Node& answer);

  // ---- Compartment status service (toilet_status_points_perception_app*.cpp) ----
 public:
  using ArmLink = toilet_status_points::ArmLink;
  using ArmPerceptionCommon = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;
  using XyzCloud = pcl::PointCloud<pcl::PointXYZ>;
  // Measurements of one control step, in the mapping arm-base frame.
  struct ToiletSmInputs {
    float angle = std::numeric_limits<float>::quiet_NaN();  // tracked hinge angle, deg
    float a_h = std::numeric_limits<float>::quiet_NaN();    // TCP angle about the hinge, deg
    float a0 = 0.0f;
    float a1 = 90.0f;
    toilet_status_points::HingeInfo hinge;
    bool hinge_ok = false;
    bool tcp_ok = false;
    Eigen::Vector3f tcp = Eigen::Vector3f::Zero();
    double stamp = 0.0;  // cloud stamp, s
    float tcp_plane_dist = std::numeric_limits<float>::quiet_NaN();
    // This step's own angle, deg: the fitted plane's, or the state template's
    // the part lies at; NaN when the step has neither. Unlike `angle`, never
    // a tracker prediction: the contact-left verdicts rest on it.
    float measured = std::numeric_limits<float>::quiet_NaN();
    // The angle tracker took `measured` in through its gate on this step. A
    // measurement it refused, or the one that (re)started its track, has not
    // yet agreed with anything and is no evidence by itself.
    bool measured_accepted = false;
  };

  bool InitToiletStatusPoints();
  void HandleToiletPointsStatusService(std::shared_ptr<ArmPerceptionCommon::Request> request,
                                       std::shared_ptr<ArmPerceptionCommon::Response> response);
  void StartToiletSubscriptions();
  void StopToiletSubscriptions();
  bool WaitAndConvertCloud(sensor_msgs::msg::PointCloud2& msg,
                           pcl::PointCloud<pcl::PointXYZI>& cloud_xyzi,
                           std::shared_ptr<XyzCloud>& cloud_xyz, std::string& error);
  bool GetArmLinksInBase(std::vector<ArmLink>& links, sensor_msgs::msg::JointState& joints,
                         std::string& error);
  bool ComputeToiletSmInputs(const sensor_msgs::msg::PointCloud2& msg,
                             const std::shared_ptr<XyzCloud>& cloud,
                             const std::vector<ArmLink>& links,
                             toilet_status_points::PlaneRect& rect, float& angle, float& a_h,
                             toilet_status_points::HingeInfo& hinge, bool& hinge_ok, bool& tcp_ok,
                             Eigen::Vector3f& tcp, Eigen::Quaterniond& q, Eigen::Vector3d& t,
                             std::string& error, float* measured = nullptr);
  // ComputeToiletSmInputs after its transform look-up: world_T_base is the
  // pose of base_footprint in the map at the cloud's stamp.
  bool ComputeToiletSmInputsAtPose(const Eigen::Isometry3d& world_T_base, double stamp,
                                   const std::shared_ptr<XyzCloud>& cloud,
                                   const std::vector<ArmLink>& links,
                                   toilet_status_points::PlaneRect& rect, float& angle, float& a_h,
                                   toilet_status_points::HingeInfo& hinge, bool& hinge_ok,
                                   bool& tcp_ok, Eigen::Vector3f& tcp, Eigen::Quaterniond& q,
                                   Eigen::Vector3d& t, std::string& error,
                                   float* measured = nullptr);
  ToiletSmResult StepOpenTaskSmEx(const ToiletSmInputs& in);
  ToiletSmResult StepCloseTaskSmEx(const ToiletSmInputs& in);
  std::string StepOpenTaskSm(const ToiletSmInputs& in);
  std::string StepCloseTaskSm(const ToiletSmInputs& in);
  void RecordInputData(const pcl::PointCloud<pcl::PointXYZI>& cloud, const Eigen::Quaterniond& q,
                       const Eigen::Vector3d& t, const sensor_msgs::msg::JointState& joints,
                       const std::string& request_text);

 protected:
  void ResetToiletTask();
  // Hinge checks, TCP-plane distance and the state-machine step of `in`;
  // false with `error` for a failure answer.
  bool StepToiletSm(const std::string& task_name, const toilet_status_points::PlaneRect& rect,
                    ToiletSmInputs& in, ToiletSmResult& result, std::string& error);
  // One step after the request was parsed; false with `error` for a failure
  // answer.
  bool RunToiletStep(const std::string& task_name, const std::string& request_text,
                     ToiletSmResult& result, float& angle, std::string& error);
  bool SetUpToiletTask(const std::string& uuid, const std::string& task_name, std::string& error);
  void PublishToiletMarkers(const builtin_interfaces::msg::Time& stamp,
                            const toilet_status_points::PlaneRect& rect, const ToiletSmInputs& in,
                            const Eigen::Quaterniond& q, const Eigen::Vector3d& t);
  // This step's reading of the part at `stamp`: the measured angle, or the
  // angle shared with the other part where its track arrived (and, once let
  // go, where it was let go, with points favouring it); NaN otherwise.
  float ReadingOf(const toilet_status_points::StatusStepResult& step, double stamp) const;
  // The state machines (toilet_status_points_perception_app_sm.cpp).
  struct StepEvidence;
  StepEvidence EvidenceOf(const ToiletSmInputs& in) const;
  // The angle distance within which the tracker accepts a measurement, deg.
  float TrackerGateDeg() const;
  bool TcpHoldsHandle(const ToiletSmInputs& in, const StepEvidence& ev, bool open) const;
  ToiletSmResult StepTaskSm(const ToiletSmInputs& in, bool open);
  void TransitionPhase(const ToiletSmInputs& in, const StepEvidence& ev, bool open);
  void WaitAtHandle(const ToiletSmInputs& in, const StepEvidence& ev);
  void CountRestingReading(const ToiletSmInputs& in, const StepEvidence& ev, bool open);
  ToiletSmResult VerdictGoToTouch(const ToiletSmInputs& in, const StepEvidence& ev, bool open);
  ToiletSmResult VerdictInTouch(const ToiletSmInputs& in, const StepEvidence& ev, bool open);
  ToiletSmResult VerdictAway(const ToiletSmInputs& in, bool open);
  // Steps a wait for evidence may last without a time base: twice the
  // measured steps the verdict it waits for needs.
  int WaitSteps(int persist_frames) const;
  // Seconds a wait counts for this step's `stamp` after the previous step's
  // (StampAdvance, at least the tracker's shortest step).
  double CountedAdvance(double stamp) const;

  rclcpp::CallbackGroup::SharedPtr toilet_points_callback_group;
  rclcpp::Service<ArmPerceptionCommon>::SharedPtr toilet_points_service;
  std::shared_ptr<toilet_status_points::ToiletStatusPoints> toilet_points_engine;
  std::shared_ptr<toilet_status_points::cloud_filter::CloudFilter> toilet_cloud_filter;
  Eigen::Matrix4d end_to_flange_matrix = Eigen::Matrix4d::Identity();
  AngleKalmanFilter toilet_angle_kf;
  rclcpp::Publisher<visualization_msgs::msg::MarkerArray>::SharedPtr plane_rect_publisher;
  LatestMessageQueue<sensor_msgs::msg::PointCloud2> cloud_queue;
  LatestMessageQueue<sensor_msgs::msg::JointState> joint_state_queue;
  rclcpp::Subscription<sensor_msgs::msg::PointCloud2>::SharedPtr cloud_subscription;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr joint_state_subscription;
  // Per-task state of the state machines; cleared by a successful "init".
  int32_t touch_state = GO_TO_TOUCH;
  bool touch_contact = false;
  int32_t s0_angle_count = 0;  // run of measured steps on the reached side before contact
  int32_t s2_frame_count = 0;  // after the arm let go: run of resting readings, reached side
  int32_t s2_bad_count = 0;    // the same on the start side
  bool need_check = false;
  // Evidence of the part seen since the TCP first came to the handle's circle.
  bool mature_angle_seen = false;
  // From the TCP first at the handle's circle until evidence of the part.
  SmWait handle_wait;
  // After the arm let go: the steps that brought neither run on.
  SmWait release_wait;
  double last_step_stamp = 0.0;  // cloud stamp of the task's previous step, s
  // The task's last measured angle (NaN: none yet), deg: a reading the
  // tracker refuses counts after the arm let go when it agrees with it.
  float last_reading = std::numeric_limits<float>::quiet_NaN();
  // The part's last measured angle before the step that found the arm gone
  // (NaN: none, or not yet let go), deg: where the part stood together with the other part
  // then, it may still; anywhere else it came only by leaving unseen.
  float release_angle = std::numeric_limits<float>::quiet_NaN();
  // A task folder is loaded: false after start-up and after a failed "init".
  bool toilet_task_ready = false;
  // ---- end of the compartment status service ----

 private:
  bool StartToiletService(ToiletServiceSlot& slot, const std::string& service_name, bool close);
  void AnswerToiletService(
      const ToiletServiceSlot& slot, bool close,
      const std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Request>&
          request,
      const std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Response>&
          response);

  // Declares parameter `name` with the member as default and its descriptor
  // (parameter_descriptors.h), reads it back into the member and logs it.
  template <class T>
  bool ReadOne(const char* name, T& member, bool warn_only = false);
};

}  // namespace nuvexia::perception
