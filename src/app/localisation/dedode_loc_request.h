// One request of the localisation service, from the request text to the
// response: the task dispatch, the image localisation and the robot base
// task. Lives for one request on the handler's executor thread.
#pragma once

#include <yaml-cpp/yaml.h>

#include <Eigen/Geometry>
#include <memory>
#include <string>

#include "perception_app.h"

namespace nuvexia::perception {

// The compartment's stored robot base pose (base_footprint2map2d.json).
struct RobotBasePose {
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();
  std::string child_frame_id;  // robot base frame
  std::string frame_id;        // map frame
};

class LocRequestHandler {
 public:
  using Request = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Request;
  using Response = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Response;

  LocRequestHandler(PerceptionApp& app, std::shared_ptr<Response> response);

  // Answers the request in every case; library errors and any other
  // exception become error answers, never leave the handler.
  void Run(const std::string& request_text);

  // True when the request's pose file was read whole into `pose`.
  bool GetRobotBaseTransform(const YAML::Node& request, RobotBasePose& pose);

 private:
  void Dispatch(const std::string& request_text);
  void ImageLocalisation(const RobotBasePose& pose, bool pose_read, const Eigen::Matrix4d& mount);
  void LocaliseFrame(const std::string& frame_id, const std::string& uuid,
                     const std::string& map_type, const cv::Mat& color, const cv::Mat& depth,
                     const Eigen::Matrix4d& camera, const Eigen::Matrix4d& initial,
                     bool use_init_loc);
  void RobotBaseTask(const RobotBasePose& pose, bool pose_read, const Eigen::Matrix4d& mount);
  bool ReadPoseFile(const std::string& path, RobotBasePose& pose);

  // A lookup at `time` (0.3 s wait), recorded when it succeeds and recording is on.
  bool Lookup(const std::string& target, const std::string& source, const rclcpp::Time& time,
              Eigen::Matrix4d& pose);
  // Sets the message, writes the response and publishes the transform records.
  void End(const std::string& message);
  // Sets the message and writes the response, without publication.
  void Answer(const std::string& message);

  PerceptionApp& app_;
  std::shared_ptr<Response> response_;
  YAML::Node request_;
  YAML::Node answer_;
  YAML::Node tf_records_;
  bool recording_ = false;                // a record folder was made for this request
  rclcpp::Time color_seen_, depth_seen_;  // node time when each image arrived
};

}  // namespace nuvexia::perception
