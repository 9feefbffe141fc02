// The correction record: what one grasp correction saw and decided (images,
// masks, camera and arm poses, request, start, target, offset, outline frame,
// part clouds) and its visualisations, below root / date / time.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <sensor_msgs/msg/camera_info.hpp>

#include "adaptive_correction.h"
#include "flexlid/adaptive_nohandle_grasp_generator.h"
#include "flexlid/offline_trajectory_loader.h"

namespace nuvexia::perception {

// Everything the record keeps; the pointers must be set and outlive the call.
struct AdaptiveRecordInputs {
  bool abnormal = false;
  const AdaptiveImages* images = nullptr;
  const AdaptiveDetection* detection = nullptr;
  const sensor_msgs::msg::CameraInfo* camera_info = nullptr;
  Eigen::Quaterniond q_camera = Eigen::Quaterniond::Identity();  // camera -> arm base
  Eigen::Vector3d t_camera = Eigen::Vector3d::Zero();
  Eigen::Quaterniond q_world = Eigen::Quaterniond::Identity();  // arm base in the world
  Eigen::Vector3d t_world = Eigen::Vector3d::Zero();
  std::string task_type_raw;
  std::string task_name;
  std::string trajectory_id;
  const nearlid::NoHandleGraspSource* source = nullptr;
  int32_t endpose_index = 0;
  Eigen::Vector3d start = Eigen::Vector3d::Zero();   // arm base frame
  Eigen::Vector3d target = Eigen::Vector3d::Zero();  // height-locked target
  double dx = 0.0;
  double dy = 0.0;
  const std::vector<Eigen::Vector3d>* online_cloud = nullptr;
  const adaptive::AdaptiveFrame* frame = nullptr;
  std::string toilet_info_root;
  std::string toilet_id;
};

// Writes the record: the "raw" part when `raw`, the "vis" part when `vis`. A
// failure ends the record with a WARN; it never throws. An existing time
// folder is never reused ("_1", "_2", ... are appended).
void SaveAdaptiveRecord(
    const AdaptiveRecordInputs& in, const std::filesystem::path& root, bool raw, bool vis,
    std::chrono::system_clock::time_point stamp = std::chrono::system_clock::now());

// The recorded part cloud of a PCD file (ascii or binary; binary_compressed is
// refused with a WARN), carried from the world into the arm base frame with
// (q_world, t_world). A header whose x, y or z would reach past the point
// record reads no point. `format` and `point_step` report the header.
std::vector<Eigen::Vector3d> ReadOfflinePartCloud(const std::filesystem::path& path,
                                                  const Eigen::Quaterniond& q_world,
                                                  const Eigen::Vector3d& t_world,
                                                  std::string& format, int& point_step);

}  // namespace nuvexia::perception
