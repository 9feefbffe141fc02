// Worker that finds ArUco markers in the images of one or more cameras.
//
// Each pass takes one ArucoDetectionInData record (item `input_name` of the
// input map) and stores one ArucoDetectionResData record (item
// `output_name`): per camera the known markers with their pose in that
// camera's frame and, from the configured corners of every accepted marker,
// the pose of the marker world in the camera frame. The configured lens
// distortion is applied to every pose estimate. Markers farther than 3 m are
// dropped. OpenCV errors (an empty image, an unknown dictionary number) leave
// RunOnce as cv::Exception; the framework's worker logs them and goes on.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "aruco_detection/aruco_detection_config.h"
#include "thread_centre/data_base.h"
#include "thread_centre/thread_centre.h"

namespace nuvexia::perception::threads {

struct ArucoCameraImage {
  double stamp = 0.0;  // copied into every detection of this camera
  std::string info;    // carried along, not read
  cv::Mat image;       // 8-bit grey or colour
};

class __attribute__((visibility("default"))) ArucoDetectionInData
    : public nuvexia::utils::DataBase {
 public:
  explicit ArucoDetectionInData(double time_stamp = 0.0);
  ~ArucoDetectionInData() override;
  // Key: camera name, the camera's frame id.
  std::map<std::string, ArucoCameraImage> camera_images;
};

struct ArucoMarkerDetection {
  double stamp = 0.0;
  std::string camera_name;
  int marker_id = 0;
  // Marker pose in the camera frame, OpenCV's marker axes (x right, y up,
  // z towards the camera); translation in metres.
  Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
  float len = 0.0f;
  int dictionary_id = 0;
};

// Pose of the marker world in the camera frame: x_camera = rotation * x_world
// + translation.
struct ArucoCameraPose {
  Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
  int marker_num = 0;  // markers whose corners went into the estimate
};

class __attribute__((visibility("default"))) ArucoDetectionResData
    : public nuvexia::utils::DataBase {
 public:
  struct VizData {
    std::map<std::string, cv::Mat> images;  // annotated copies, per camera
  };

  explicit ArucoDetectionResData(double time_stamp = 0.0);
  ~ArucoDetectionResData() override;

  // Every processed camera has an entry, possibly empty.
  std::map<std::string, std::vector<ArucoMarkerDetection>> markers;
  // Cameras with at least one accepted marker (and marker corners in use).
  std::map<std::string, ArucoCameraPose> camera_poses;
  std::shared_ptr<VizData> viz_data;  // empty unless annotated images were made
};

class __attribute__((visibility("default"))) ArucoDetectionThread
    : public nuvexia::utils::ThreadCentre {
 public:
  ArucoDetectionThread() = default;
  ~ArucoDetectionThread() override;

  // 0: a result is in `out`; -1: no input record, nothing emitted.
  int RunOnce(nuvexia::utils::RecordMap& in, nuvexia::utils::RecordMap& out) override;
  // Keeps the configuration as an ArucoDetectionConfig (empty if it is not one).
  bool DoMyInit() override;
  std::string name() override;  // "arcuo_det"

 private:
  std::shared_ptr<ArucoDetectionConfig> aruco_config_;
};

// Markers farther than this (metres) are neither reported nor used.
inline constexpr float kMaxMarkerDistance = 3.0f;

}  // namespace nuvexia::perception::threads
