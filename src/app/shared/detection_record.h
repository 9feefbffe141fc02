// The detection record: the inputs of one toilet status or close request kept
// on disk (colour and depth images, camera intrinsics, camera pose, arm base
// location), in a folder that the offline handle checker reads back.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core.hpp>
#include <sensor_msgs/msg/camera_info.hpp>

namespace nuvexia::perception {

// Source of the record's time stamp; an empty function means the system clock.
using RecordClock = std::function<std::chrono::system_clock::time_point()>;

// "%Y-%m-%d" and "%H-%M-%S-mmm" of a time stamp in local time.
std::string RecordDayName(std::chrono::system_clock::time_point stamp);
std::string RecordTimeName(std::chrono::system_clock::time_point stamp);

// Creates and returns a new folder `day_folder`/`time`, or `time`_1, `time`_2,
// ... when the name is taken. Throws std::filesystem::filesystem_error when a
// folder cannot be made.
std::filesystem::path CreateFreshRecordFolder(const std::filesystem::path& day_folder,
                                              const std::string& time);

// Writes one record below `base`/day/time/: "color_success.jpg" or
// "color_failed.jpg" (when "color" is non-empty), "depth.png" (when "depth" is
// non-empty, bit depth kept), "camera_info.yaml", "tf_base_to_camera.yaml"
// (q_camera, t_camera: camera frame into the arm base frame) and
// "world_to_base.yaml" (q_base, t_base: the arm base in the world).
// A time folder that already exists is never reused: the name gets "_1",
// "_2", ... Every file is written whole or not at all. Returns false, with
// INFO "保存检测记录失败: ..." logged, when a folder cannot be made or an
// encoder raises; a single file that cannot be written is logged and missing.
bool SaveDetectionRecord(const std::map<std::string, std::shared_ptr<cv::Mat>>& inputs,
                         const sensor_msgs::msg::CameraInfo& camera_info,
                         const Eigen::Quaterniond& q_camera, const Eigen::Vector3d& t_camera,
                         const Eigen::Quaterniond& q_base, const Eigen::Vector3d& t_base,
                         const std::string& base, bool success,
                         const RecordClock& clock = RecordClock());

}  // namespace nuvexia::perception
