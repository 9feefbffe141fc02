// Trajectory operations of the close-range detector.
#include <filesystem>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "flexlid/nearlid.h"
#include "flexlid/offline_trajectory_loader.h"
#include "logger/logger.h"

namespace nuvexia::perception::nearlid {

void Nearlid::SetTrajectoryDataRoot(const std::string& root) {
  trajectory_root_ = root;
  LOG_INFO_FMT("设置轨迹数据根路径: {}", root);
}

void Nearlid::SetSelectedTrajectory(int trajectory_id, const std::string& compartment_uuid) {
  selected_trajectory_id_ = trajectory_id;
  selected_compartment_uuid_ = compartment_uuid;
  LOG_DEBUG_FMT("设置选中轨迹: ID={}, UUID={}", trajectory_id, compartment_uuid);
}

bool Nearlid::LoadTrajectoryReferencePoint(int trajectory_id, const std::string& compartment_uuid,
                                           Eigen::Vector3d& reference_point) {
  if (trajectory_root_.empty()) {
    LOG_WARN_FMT("轨迹数据根路径未设置");
    return false;
  }
  try {
    const std::string id_text = "task_close_lid-hook-" + std::to_string(trajectory_id);
    const OfflineTrajectoryLoader loader(trajectory_root_);
    const TrajectoryData trajectory = loader.load_trajectory(compartment_uuid, id_text);
    if (trajectory.points.empty()) {
      LOG_ERROR_FMT("轨迹加载失败: {} (UUID: {})", id_text, compartment_uuid);
      return false;
    }
    reference_point = trajectory.points.front().end_position;
    LOG_INFO_FMT("轨迹参考点加载成功 [ID={}, pos=[{:.4f}, {:.4f}, {:.4f}]]", trajectory_id,
                 reference_point.x(), reference_point.y(), reference_point.z());
    return true;
  } catch (const std::exception& e) {
    LOG_ERROR_FMT("加载轨迹异常: {}", e.what());
    return false;
  }
}

bool Nearlid::LoadTrajectoryFromYaml(const std::string& path, Eigen::Vector3d& start_point) {
  try {
    if (!std::filesystem::exists(path)) {
      LOG_ERROR_FMT("轨迹文件不存在: {}", path);
      return false;
    }
    const YAML::Node document = YAML::LoadFile(path);
    const YAML::Node pose_info = document["pose_info"];
    if (!pose_info || !pose_info.IsSequence()) {
      LOG_ERROR_FMT("轨迹文件格式错误: {}", path);
      return false;
    }
    // The first entry by position; its `index` key is not looked at.
    if (pose_info.size() == 0 || !pose_info[0]["end_pose"]) {
      LOG_ERROR_FMT("轨迹文件缺少end_pose: {}", path);
      return false;
    }
    const auto pose = pose_info[0]["end_pose"].as<std::vector<double>>();
    if (pose.size() < 3) {
      LOG_ERROR_FMT("end_pose格式错误: {}", path);
      return false;
    }
    start_point = Eigen::Vector3d(pose[0], pose[1], pose[2]);
    LOG_DEBUG_FMT("从YAML加载轨迹起始点: [{:.4f}, {:.4f}, {:.4f}]", pose[0], pose[1], pose[2]);
    return true;
  } catch (const std::exception& e) {
    LOG_ERROR_FMT("加载YAML轨迹异常: {}", e.what());
    return false;
  }
}

}  // namespace nuvexia::perception::nearlid
