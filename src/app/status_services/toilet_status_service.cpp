#include "toilet_status_service.h"

#include <chrono>
#include <exception>

#include <cv_bridge/cv_bridge.h>
#include <yaml-cpp/yaml.h>

#include "close_trajectory.h"
#include "logger/logger.h"
#include "msg_intake/image_check.h"
#include "perception_app_constants.h"
#include "toilet_pose_info.h"
#include "toilet_status_answer.h"

namespace nuvexia::perception {

const ToiletServiceKind kToiletStatusKind = {
    "Received request:",
    kToiletSegFlowId,
    "task_type undeifined",
    false,
    "Received unknown task_type: ",
    "",
    "Received no toilet id",
    "Received no toilet id/need key toilet_id",
    false,
    "将隔间信息转为arm base 但是当前该分支返回值仍然为世界坐标系",
    false,
    "马桶分割推理及后处理",
    "detected failed. 没有找到正确的抓取位置",
    true};

const ToiletServiceKind kToiletCloseKind = {"Received close service request:",
                                            kToiletSegCloseFlowId,
                                            "task_type undefined",
                                            true,
                                            "Unsupported task_type for close service: ",
                                            "close service only supports close_lid and close_seat",
                                            "toilet_id not provided",
                                            "toilet_id required",
                                            true,
                                            "将隔间信息转为arm base",
                                            true,
                                            "马桶关闭任务推理及后处理",
                                            "close task detection failed. 没有找到正确的抓取位置",
                                            false};

namespace {

using Clock = std::chrono::steady_clock;
using ImagePtr = std::shared_ptr<sensor_msgs::msg::Image>;

void LogCost(const char* label, Clock::time_point start) {
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  LOG_INFO("%s cost time is %f ms.", label, ms);
}

// A view of the message's pixels in the encoding it arrived in; the view
// keeps the message alive.
std::shared_ptr<cv::Mat> ImageView(const ImagePtr& message) {
  cv_bridge::CvImageConstPtr view = cv_bridge::toCvShare(message);
  return std::shared_ptr<cv::Mat>(view, const_cast<cv::Mat*>(&view->image));
}

// One request on its way through the steps; each step refuses by writing the
// error answer and reporting its flow step false.
class ToiletRequest {
 public:
  ToiletRequest(const ToiletServiceKind& kind, const ToiletServiceSettings& settings,
                const ToiletServicePorts& ports)
      : kind_(kind), settings_(settings), ports_(ports) {}

  std::string Run(const std::string& text) {
    LOG_INFO_FMT("{}\n {}", kind_.request_log, text);
    try {
      request_ = YAML::Load(text);
    } catch (const YAML::Exception& e) {
      return InvalidRequest(e.what());
    }
    if (!request_.IsMap() && !request_.IsNull()) return InvalidRequest("the request is not a map");
    ports_.flow.reset(kind_.flow_id);
    try {
      if (ReadTask() && ReadToiletId() && LoadPoseInfo() && ReadLocation()) {
        ApplyTrajectoryStart();
        if (TakeImages() && FindCamera() && FindCameraPose()) Detect();
      }
    } catch (const YAML::Exception& e) {
      Refuse(std::string("Invalid request: ") + e.what(), step_);
    } catch (const std::exception& e) {
      Refuse(e.what(), step_);
    }
    return answer_;
  }

 private:
  std::string InvalidRequest(const std::string& why) {
    const std::string message = "Invalid request: " + why;
    LOG_ERROR("%s", message.c_str());
    return AnswerText(BuildStatusErrorAnswer(message));
  }

  bool Refuse(const std::string& message, const char* step) {
    answer_ = AnswerText(BuildStatusErrorAnswer(message));
    if (step != nullptr) ports_.flow.trace(kind_.flow_id, step, false);
    return false;
  }

  void Pass(const char* step) {
    ports_.flow.trace(kind_.flow_id, step, true);
    step_ = nullptr;
  }

  bool ReadTask() {
    step_ = "achieve_task_type";
    if (!request_["task_type"]) {
      LOG_ERROR("%s", kind_.missing_task);
      return Refuse(kind_.missing_task, step_);
    }
    task_ = request_["task_type"].as<std::string>();
    Pass("achieve_task_type");
    step_ = "check_task_type";
    const bool known = kind_.close_tasks_only ? (task_ == "close_lid" || task_ == "close_seat")
                                              : kValidTaskTypes.count(task_) != 0;
    if (!known) {
      LOG_ERROR_FMT("{}{}", kind_.refused_task_log, task_);
      const std::string answer = *kind_.refused_task_answer != '\0'
                                     ? std::string(kind_.refused_task_answer)
                                     : "Received unknown task_type: " + task_;
      return Refuse(answer, step_);
    }
    Pass("check_task_type");
    return true;
  }

  bool ReadToiletId() {
    step_ = "check_uuid";
    if (!request_["toilet_id"]) {
      LOG_ERROR("%s", kind_.missing_toilet_log);
      return Refuse(kind_.missing_toilet_answer, step_);
    }
    toilet_id_ = request_["toilet_id"].as<std::string>();
    Pass("check_uuid");
    return true;
  }

  bool LoadPoseInfo() {
    step_ = "check_exist_point";
    const auto [message, ok] = LoadToiletPoseInfo(settings_.toilet_info_root, toilet_id_, loaded_);
    if (!ok) {
      LOG_ERROR_FMT("{}", message);
      return Refuse(message, step_);
    }
    Pass("check_exist_point");
    return true;
  }

  // The location is read for every task; it is applied to the reference
  // poses for open and close tasks only.
  bool ReadLocation() {
    const bool check_task = !kind_.location_always && task_.find("check") != std::string::npos;
    if (check_task) return ReadCheckLocation();
    const auto [message, ok] = LoadLocationFromYaml(request_, t_base_, q_base_);
    const auto start = Clock::now();
    if (!ok) {
      LOG_ERROR_FMT("{}", message);
      return Refuse(message, nullptr);
    }
    TransformToArmBaseLink(loaded_, t_base_, q_base_, base_);
    loaded_.valid = true;
    base_.valid = true;
    LogCost(kind_.conversion_label, start);
    return true;
  }

  // A check task answers in the world frame (the loaded record), but the
  // detector measures plane normals in the arm base frame and orients them by
  // the base record's axes: those must be turned into the arm base frame by
  // the base's location, from the request or else from the transform tree.
  bool ReadCheckLocation() {
    const YAML::Node& request = request_;
    const bool given = request["translation"].IsDefined() || request["rotation"].IsDefined();
    if (given) {
      const auto [message, ok] = LoadLocationFromYaml(request_, t_base_, q_base_);
      if (!ok) {
        LOG_ERROR_FMT("{}", message);
        return Refuse(message, nullptr);
      }
    } else if (!ports_.base_in_world || !ports_.base_in_world(q_base_, t_base_) ||
               !t_base_.allFinite() || !q_base_.coeffs().allFinite() || q_base_.norm() < 1e-6) {
      const std::string message =
          "no arm base location: the request has no 'translation' and 'rotation' and the "
          "transform from the world frame to the arm base is not available";
      LOG_ERROR_FMT("{}", message);
      return Refuse(message, nullptr);
    } else {
      q_base_.normalize();
      LOG_INFO_FMT(
          "arm base location from tf: t=[{:.4f}, {:.4f}, {:.4f}] q=[{:.4f}, {:.4f}, "
          "{:.4f}, {:.4f}]",
          t_base_.x(), t_base_.y(), t_base_.z(), q_base_.w(), q_base_.x(), q_base_.y(),
          q_base_.z());
    }
    const auto start = Clock::now();
    TransformToArmBaseLink(loaded_, t_base_, q_base_, base_);
    base_.valid = false;  // the answer's frame stays the world frame
    LogCost("不进行改变 将世界坐标系直接计算 返回世界坐标系", start);
    return true;
  }

  // Close service: the start point of a recorded trajectory becomes the grasp
  // reference of the part to close, as written in the file.
  void ApplyTrajectoryStart() {
    if (!kind_.reads_trajectory || !request_["path_id"]) return;
    const int path_id = request_["path_id"].as<int>();
    Eigen::Vector3d start;
    const auto [message, ok] =
        LoadTrajStartEndPose(settings_.toilet_info_root, toilet_id_, task_, path_id, start);
    if (!ok) {
      LOG_WARN_FMT("加载轨迹起点失败，使用默认参考点: {}", message);
      return;
    }
    LOG_INFO_FMT("从轨迹文件加载起点 end_pose: [{:.4f}, {:.4f}, {:.4f}]", start.x(), start.y(),
                 start.z());
    (task_ == "close_lid" ? base_.lid_back : base_.seat_back).grasp_point_3d = start;
  }

  // The next image on `topic`, in the encoding the detector reads as it
  // arrives; another encoding is answered with what it is.
  bool TakeImage(const std::string& topic, const char* encoding, const char* step,
                 ImagePtr& image) {
    step_ = step;
    image = std::make_shared<sensor_msgs::msg::Image>();
    if (!ports_.wait_image(topic, *image)) {
      const std::string message = "wait for " + topic + " failed.";
      LOG_ERROR("%s", message.c_str());
      return Refuse(message, step);
    }
    if (const auto refusal = msg_intake::CheckImageEncoding(*image, encoding)) {
      const std::string message = "image on " + topic + " refused: " + *refusal;
      LOG_ERROR("%s", message.c_str());
      return Refuse(message, step);
    }
    Pass(step);
    return true;
  }

  bool TakeImages() {
    if (!TakeImage(settings_.color_topic, kColorEncoding, "check_rgb", color_) ||
        !TakeImage(settings_.depth_topic, kDepthEncoding, "check_depth", depth_)) {
      return false;
    }
    step_ = "check_rsync";
    const std::string& color_frame = color_->header.frame_id;
    const std::string& depth_frame = depth_->header.frame_id;
    if (color_frame != depth_frame) {
      const std::string message =
          "depth frame " + depth_frame + " color frame " + color_frame + " not the same";
      LOG_ERROR("%s", message.c_str());
      return Refuse(message, step_);
    }
    Pass("check_rsync");
    return true;
  }

  bool FindCamera() {
    step_ = "check_camera_info";
    images_ = {{"color", ImageView(color_)}, {"depth", ImageView(depth_)}};
    camera_info_ = ports_.camera_info(color_->header.frame_id);
    if (!camera_info_) {
      const std::string message = "no camera info in frame id " + color_->header.frame_id;
      LOG_ERROR("%s", message.c_str());
      return Refuse(message, step_);
    }
    const auto& k = camera_info_->k;
    K_ = cv::Matx33d(k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8]);
    Pass("check_camera_info");
    return true;
  }

  bool FindCameraPose() {
    step_ = "check_tf";
    if (!ports_.camera_pose(q_camera_, t_camera_)) {
      LOG_ERROR("%s", "call tf failed.");
      return Refuse("call tf failed.", step_);
    }
    Pass("check_tf");
    return true;
  }

  void Detect() {
    step_ = "process_perception";
    auto result = std::make_shared<bowlmask_data::ToiletStatusResultData>();
    bool detected = false;
    const auto start = Clock::now();
    try {
      detected = ports_.detect(images_, q_camera_, t_camera_, K_, loaded_, base_, task_, result);
    } catch (const std::exception& e) {
      LogCost(kind_.detector_label, start);
      LOG_ERROR("detector raised: %s", e.what());
      Refuse(e.what(), step_);
      return;
    }
    LogCost(kind_.detector_label, start);
    if (!detected) {
      SaveRecord(false);
      Refuse(kind_.detector_failure, step_);
      return;
    }
    Pass("process_perception");
    const YAML::Node answer = BuildToiletStatusAnswer(task_, *result);
    answer_ = AnswerText(answer);
    if (settings_.record) SaveRecord(answer["success"].as<bool>());
    Pass("post_process");
    if (kind_.check_flow) ports_.flow.check(kind_.flow_id);
  }

  void SaveRecord(bool success) {
    SaveDetectionRecord(images_, *camera_info_, q_camera_, t_camera_, q_base_, t_base_,
                        settings_.record_base, success, ports_.record_clock);
  }

  const ToiletServiceKind& kind_;
  const ToiletServiceSettings& settings_;
  const ToiletServicePorts& ports_;
  YAML::Node request_;
  std::string answer_;
  const char* step_ = nullptr;  // flow step in progress, reported false on an error
  std::string task_;
  std::string toilet_id_;
  bowlmask_data::ToiletInfo loaded_;
  bowlmask_data::ToiletInfo base_;
  Eigen::Vector3d t_base_ = Eigen::Vector3d::Zero();
  Eigen::Quaterniond q_base_ = Eigen::Quaterniond::Identity();
  ImagePtr color_;
  ImagePtr depth_;
  DetectorImages images_;
  std::shared_ptr<const sensor_msgs::msg::CameraInfo> camera_info_;
  cv::Matx33d K_;
  Eigen::Quaterniond q_camera_ = Eigen::Quaterniond::Identity();
  Eigen::Vector3d t_camera_ = Eigen::Vector3d::Zero();
};

}  // namespace

std::string AnswerToiletRequest(const ToiletServiceKind& kind, const std::string& request_text,
                                const ToiletServiceSettings& settings,
                                const ToiletServicePorts& ports) {
  return ToiletRequest(kind, settings, ports).Run(request_text);
}

}  // namespace nuvexia::perception
