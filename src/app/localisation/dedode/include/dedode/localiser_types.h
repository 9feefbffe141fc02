// Frames in, poses out: the records the localiser's pipeline passes around.
#pragma once

#include <opencv2/core.hpp>

#include <Eigen/Geometry>
#include <string>

namespace nuvexia::perception::dedode {

// One camera frame given to the localiser.
struct DedodeData {
  cv::Mat color;                                                 // BGR, 8-bit
  cv::Mat depth;                                                 // 16-bit, unit set by depth_scale
  Eigen::Matrix4f transformation = Eigen::Matrix4f::Identity();  // initial camera pose in the map
  std::string uuid;
  std::string map_type;
};

// Camera pose in the map frame: p_map = rotation * p_cam + translation.
struct CameraPose {
  Eigen::Quaternionf rotation = Eigen::Quaternionf::Identity();
  Eigen::Vector3f translation = Eigen::Vector3f::Zero();
};

// Localisation result of one frame with the three residual errors (metres).
struct CameraPoseLoc {
  Eigen::Quaternionf rotation = Eigen::Quaternionf::Identity();
  Eigen::Vector3f translation = Eigen::Vector3f::Zero();
  float cloud_error = 0.0f;
  float plane_error = 0.0f;
  float image_error = 0.0f;
};

}  // namespace nuvexia::perception::dedode
