// Configuration of the ArUco detection worker: camera intrinsics and
// distortion, cameras to ignore, dictionaries per camera and the table of
// known markers (size, pose in the marker world frame, corner points).
//
// Loaded once from a YAML file (LoadFromYamlData, through
// ThreadCentreConfig::LoadFromYaml); a reload document replaces only the
// marker table (ReloadFromYamlData). Both return false after one ERROR line
// on a missing file, a YAML error, a list shorter than its entry needs or a
// marker rotation that cannot be normalised; members set before the error
// keep their values.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <opencv2/core.hpp>
#include <yaml-cpp/yaml.h>

#include "thread_centre/thread_centre_config.h"

namespace nuvexia::perception::threads {

struct ArucoCameraParam {
  cv::Matx33f intrinsic = cv::Matx33f::zeros();
  std::vector<float> dist_coefficient;  // plumb-bob order k1, k2, p1, p2[, k3...], as given
};

struct ArucoMarkerInfo {
  float len = 0.0f;  // side length, metres
  // Orientation in the marker world frame, unit length (normalised at load).
  Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();  // marker centre, metres
  // Corners in the marker world frame, in the order the detector reports
  // them: local (-h,-h,0), (h,-h,0), (h,h,0), (-h,h,0) with h = len / 2.
  std::vector<cv::Point3f> corners;
};

// dictionary number -> marker id -> marker
using MarkerTable = std::map<int, std::map<int, ArucoMarkerInfo>>;

class __attribute__((visibility("default"))) ArucoDetectionConfig
    : public nuvexia::utils::ThreadCentreConfig {
 public:
  ArucoDetectionConfig() = default;
  ~ArucoDetectionConfig() override;

  bool LoadFromYamlData(const std::string& path) override;
  bool ReloadFromYamlData(YAML::Node& node) override;

  std::string input_name = "rgb_input";
  std::string output_name = "aruco_pose_output";
  std::map<std::string, ArucoCameraParam> camera_params;
  bool use_marker_corners = true;  // not read from YAML
  bool draw_markers = true;        // not read from YAML
  std::set<std::string> skip_camera_name;
  // Dictionary numbers of OpenCV's predefined ArUco dictionaries.
  std::map<std::string, std::set<int>> cam_name_dict_map;
  MarkerTable id_to_marker_info;

 private:
  void ReadCameraParams(const YAML::Node& node);
  void ReadSkipCameras(const YAML::Node& node);
  void ReadDictionaries(const YAML::Node& node);
};

// Reads an `id_to_marker_info` node into `table` (entries are overwritten,
// others kept). Throws YAML::Exception on a YAML error, a short list or a
// zero-length rotation.
void ReadMarkerTable(const YAML::Node& node, MarkerTable& table);

}  // namespace nuvexia::perception::threads
