// Input record of the compartment status service: the cloud, the arm-base
// alignment, the joint state and the request of one step, in a new folder
// named after the wall-clock time. Best effort: only a folder that cannot
// be made stops it.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <pcl/conversions.h>
#include <pcl/io/ply_io.h>
#include <yaml-cpp/yaml.h>

#include "dedode/record_files.h"
#include "logger/logger.h"
#include "perception_app.h"

namespace nuvexia::perception {

namespace fs = std::filesystem;

namespace {

std::string FolderName(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  const size_t n = std::strftime(text, sizeof(text), "%Y%m%d_%H%M%S", &local);
  std::snprintf(text + n, sizeof(text) - n, "_%03d", static_cast<int>(ms));
  return text;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out << text;
}

}  // namespace

bool CreateTimestampFolder(const std::string& base, std::string& folder) {
  const fs::path stem = fs::path(base) / FolderName(std::chrono::system_clock::now());
  std::error_code ec;
  if (!base.empty()) fs::create_directories(base, ec);
  // A folder of an earlier record is never reused: "_1", "_2", ... follow.
  for (int i = 0; !ec && i < 1000; ++i) {
    const fs::path candidate = i == 0 ? stem : fs::path(stem.string() + "_" + std::to_string(i));
    if (fs::create_directory(candidate, ec)) {
      folder = candidate.string();
      return true;
    }
  }
  LOG_ERROR("CreateTimestampFolder failed: %s",
            ec ? ec.message().c_str() : "every candidate name is taken");
  return false;
}

void WriteJointStateYaml(const std::string& folder, const sensor_msgs::msg::JointState& joints) {
  YAML::Node doc;
  doc["names"] = YAML::Node(YAML::NodeType::Sequence);
  for (const auto& name : joints.name) doc["names"].push_back(name);
  doc["positions"] = YAML::Node(YAML::NodeType::Sequence);
  for (double p : joints.position) doc["positions"].push_back(p);
  WriteText(folder + "/joint_state.yaml", YAML::Dump(doc));
}

void PerceptionApp::RecordInputData(const pcl::PointCloud<pcl::PointXYZI>& cloud,
                                    const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
                                    const sensor_msgs::msg::JointState& joints,
                                    const std::string& request_text) {
  timespec start{};
  clock_gettime(CLOCK_REALTIME, &start);
  std::string folder;
  if (CreateTimestampFolder(config_.toilet_status_points_record_path_base, folder)) {
    pcl::PCLPointCloud2 blob;
    pcl::PointCloud<pcl::PointXYZI> copy = cloud;
    if (copy.width == 0 && copy.height == 0) {
      copy.width = static_cast<uint32_t>(copy.points.size());
      copy.height = 1;
    }
    pcl::toPCLPointCloud2(copy, blob);
    pcl::PLYWriter writer;
    writer.writeBinary(folder + "/cloud.ply", blob, cloud.sensor_origin_, cloud.sensor_orientation_,
                       true);
    dedode::SaveTransformYaml(folder, q, t, config_.aruco_world_frame, "base_link");
    WriteJointStateYaml(folder, joints);
    WriteText(folder + "/req.yaml", request_text);
    YAML::Node meta;
    meta["cloud_topic"] = config_.point_cloud_topic;
    meta["cloud_frame_id"] = "";
    meta["service_name"] = config_.toilet_status_points_cloud_service_name;
    meta["aruco_world_frame"] = config_.aruco_world_frame;
    WriteText(folder + "/meta.yaml", YAML::Dump(meta));
    LOG_INFO("toilet_status_points record saved to %s", folder.c_str());
  }
  timespec end{};
  clock_gettime(CLOCK_REALTIME, &end);
  LOG_INFO("toilet_status_points/record_input cost time is %f ms.",
           (end.tv_sec - start.tv_sec) * 1000.0 + (end.tv_nsec - start.tv_nsec) * 1e-6);
}

}  // namespace nuvexia::perception
