// What the segmentation status handlers need of the world, as plain
// functions: the handler cores take these, the rclcpp adapters of
// PerceptionApp fill them from the node, and tests fill them with fakes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <Eigen/Geometry>
#include <opencv2/core.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/image.hpp>

#include "bowlmask/bowlmask_data.h"
#include "detection_record.h"

namespace nuvexia::perception {

using DetectorImages = std::map<std::string, std::shared_ptr<cv::Mat>>;

// The encodings the detectors read as they arrive: colour as 8-bit BGR,
// depth as 16-bit millimetres.
inline constexpr char kColorEncoding[] = "bgr8";
inline constexpr char kDepthEncoding[] = "16UC1";

// Takes the next image on a topic (the handler's wait limit is built in).
using ImageWaitPort = std::function<bool(const std::string& topic, sensor_msgs::msg::Image& out)>;

// The diagnostic flow trace; each call reaches the trace afresh.
struct FlowPort {
  std::function<void(const std::string& flow)> reset;
  std::function<void(const std::string& flow, const std::string& step, bool ok)> trace;
  std::function<void(const std::string& flow)> check;
};

// The process-wide flow trace of the outside library.
FlowPort ProcessFlowTrace();

// Toilet status and close services.
struct ToiletServiceSettings {
  std::string color_topic;
  std::string depth_topic;
  std::string toilet_info_root;
  bool record = true;
  std::string record_base;
};

using ToiletDetectPort = std::function<bool(
    const DetectorImages& images, const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
    const cv::Matx33d& K, const bowlmask_data::ToiletInfo& loaded,
    const bowlmask_data::ToiletInfo& base, const std::string& task,
    std::shared_ptr<bowlmask_data::ToiletStatusResultData>& result)>;

struct ToiletServicePorts {
  ImageWaitPort wait_image;
  // Camera information of a colour frame id, or null.
  std::function<std::shared_ptr<const sensor_msgs::msg::CameraInfo>(const std::string& frame_id)>
      camera_info;
  // The camera tool frame in the arm base frame (p_base = q p_camera + t).
  std::function<bool(Eigen::Quaterniond& q, Eigen::Vector3d& t)> camera_pose;
  // The arm base in the world frame from the transform tree (p_world =
  // q p_base + t), for check requests that carry no location; may be empty.
  std::function<bool(Eigen::Quaterniond& q, Eigen::Vector3d& t)> base_in_world;
  ToiletDetectPort detect;
  FlowPort flow;
  RecordClock record_clock;  // time stamp of detection records; empty: system clock
};

}  // namespace nuvexia::perception
