// Core of the grasp correction service (ArmPosErrorCorrect): how far to move
// the grasp start point of a recorded close-lid or close-seat trajectory, in x
// and y of the arm base frame, so that it lands on the part as the camera sees
// it now. Plain data in, plain answer out; the images, the camera pose, the
// detector, the recorder and the grasp script come in through ports, so the
// whole request road runs without DDS.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/image.hpp>

namespace nuvexia::perception {

// One labelled point group of the detector, arm base frame, metres.
struct AdaptiveLabelPoints {
  int32_t label = 0;
  std::vector<Eigen::Vector3d> points;
};

// What the close-range detector hands back for one image pair.
struct AdaptiveDetection {
  std::map<int32_t, cv::Mat> label_masks;  // label -> 8-bit mask of the image size
  std::vector<std::vector<AdaptiveLabelPoints>> point_lists;
};

using AdaptiveImages = std::map<std::string, std::shared_ptr<cv::Mat>>;

// The close-range detector as the service uses it. Detect may throw; the
// service answers such a request with its error form.
class AdaptiveDetector {
 public:
  virtual ~AdaptiveDetector() = default;
  // images: "color" (8-bit BGR) and "depth" (16-bit mm); (q, t) carry camera
  // points into the arm base frame; K the colour intrinsics.
  virtual bool Detect(const AdaptiveImages& images, const Eigen::Quaterniond& q,
                      const Eigen::Vector3d& t, const cv::Matx33d& K,
                      AdaptiveDetection& detection) = 0;
};

struct AdaptiveRequest {
  std::string toilet_id;
  std::string task_type;  // YAML document
  int32_t path_id = 0;
  int32_t endpose_index = 0;  // degrees; -1 skips
};

// Each sequence holds zero (error) or one element.
struct AdaptiveAnswer {
  std::vector<float> x;
  std::vector<float> y;
  std::vector<float> z;
};

struct AdaptiveSettings {
  std::string camera_tool_link_frame = "arm_camera_tool_link";
  std::string color_topic = "xxx";
  std::string depth_topic = "xxx";
  std::string toilet_info_root;
  std::string script_path;
  bool save_raw = true;
  bool save_visualization = true;
  bool dry_run = true;
  std::filesystem::path record_root;  // bags, script work folder, records
  // Colour camera information by frame id.
  std::map<std::string, std::shared_ptr<sensor_msgs::msg::CameraInfo>> color_camera_infos;
};

using ImageMsgPtr = std::shared_ptr<const sensor_msgs::msg::Image>;

struct AdaptivePorts {
  // Starts the background recording of the two topics; returns at once.
  std::function<void(const std::string& color_topic, const std::string& depth_topic)>
      start_recording;
  // The next image of a topic within `seconds`, or null.
  std::function<ImageMsgPtr(const std::string& topic, int seconds)> wait_image;
  // Camera pose in the arm base frame (camera points p map to q p + t).
  std::function<bool(Eigen::Quaterniond& q, Eigen::Vector3d& t)> camera_pose;
  AdaptiveDetector* detector = nullptr;
  // The grasp script (InvokePythonGraspScript's arguments); true with target set.
  std::function<bool(const std::filesystem::path& work, const std::vector<Eigen::Vector3d>& cloud,
                     const std::string& component, const std::string& script,
                     Eigen::Vector3d& target, double phi_deg, double between_ratio)>
      grasp_script;
};

// Answers one request; never throws. Failures give the error form (all three
// sequences empty) with an ERROR line, the skip, a tripped offset guard and
// the dry run give [0], [0], [0]. A NaN or an infinity in the request pose,
// the trajectory's start point or the script's target gives [0], [0], [0]
// with a WARN naming the value.
AdaptiveAnswer CorrectArmPose(const AdaptiveRequest& request, const AdaptiveSettings& settings,
                              const AdaptivePorts& ports);

// Rotation of v by the inverse of q (q need not be unit; a zero q leaves v).
Eigen::Vector3d RotateByInverse(const Eigen::Quaterniond& q, const Eigen::Vector3d& v);

}  // namespace nuvexia::perception
