// One camera of a segmentation detector's configuration.
#pragma once

#include <cstdint>

#include <Eigen/Core>

namespace nuvexia::perception::segmentation {

// Built from the camera information of one image topic; the detectors read
// width and height (one entry per image of the model's batch).
struct DetectorCamera {
  int32_t width = 0;   // pixels
  int32_t height = 0;  // pixels
  Eigen::Matrix3d K = Eigen::Matrix3d::Identity();
  Eigen::Matrix4d base_to_camera = Eigen::Matrix4d::Identity();
  int32_t reserved = 0;
};

}  // namespace nuvexia::perception::segmentation
