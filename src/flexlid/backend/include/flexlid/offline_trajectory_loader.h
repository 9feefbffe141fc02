// Reader of the recorded arm trajectories of a compartment, one YAML file per
// trajectory:
//
//   root / compartment / "traj" / state folder / task name / (trajectory id + ".yaml")
//
// The trajectory id "task_<task>-<suffix>" names the task; the state folder
// follows from the task (close_seat "open", open_lid "close", every other
// "cover_open"). A caller may instead name both folders (`TrajectoryFolders`).
// A file holds `pose_info`, the sequence of poses in the order
// the arm passes them, and optionally `extra`, the origin of a no-handle grasp
// start point.
//
// Header component: compiled into every library that reads trajectories.
// `load_no_handle_grasp_source` is defined in libgraspview only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <yaml-cpp/yaml.h>

#include "compartment/compartment_folder.h"
#include "logger/logger.h"

namespace nuvexia::perception::nearlid {

// One entry of `pose_info`. Missing or unreadable keys keep these defaults.
struct TrajectoryPoint {
  int32_t index = -1;
  std::string block_name = "unknown";
  Eigen::Vector3d end_position = Eigen::Vector3d::Zero();  // metres
  Eigen::Quaterniond end_orientation = Eigen::Quaterniond::Identity();
  double linear_velocity = 0.0;
  bool force_flag = false;
  Eigen::Vector3d force_vector = Eigen::Vector3d::Zero();
};

// A loaded trajectory; it counts as loaded exactly when `points` is not empty.
struct TrajectoryData {
  std::string trajectory_id;
  std::string compartment_uuid;
  std::vector<TrajectoryPoint> points;

  // The first point, or one shared point with all defaults when empty.
  const TrajectoryPoint& get_start_point() const {
    static const TrajectoryPoint kDefaultPoint;
    return points.empty() ? kDefaultPoint : points.front();
  }
};

// Origin of a no-handle grasp start point (block `extra` of the file).
struct NoHandleGraspSource {
  bool ok = false;
  Eigen::Vector3d position = Eigen::Vector3d::Zero();  // start point, world frame, metres
  std::string message;                                 // failure text
  double angle_deg = 0.0;
  int32_t source_theta_index = 0;
  int32_t source_theta_num = 360;
  double inner_radius = 0.0;
  double outer_radius = 0.0;
  double radius = 0.0;
  int32_t grasp_candidate_count = 0;
  int32_t grasp_candidate_index = 0;
  std::string traj_yaml_path;
};

// Task name of a trajectory id: after a leading "task_", up to the first "-".
inline std::string TrajectoryTaskName(const std::string& trajectory_id) {
  const std::size_t start = trajectory_id.rfind("task_", 0) == 0 ? 5 : 0;
  const std::size_t dash = trajectory_id.find('-', start);
  return trajectory_id.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
}

// State folder in which the trajectories of a task are kept.
inline std::string TrajectoryStateFolder(const std::string& task) {
  if (task == "close_seat") return "open";
  if (task == "open_lid") return "close";
  return "cover_open";
}

// The file of one trajectory, or the reason it is refused.
struct TrajectoryFile {
  bool ok = false;
  std::filesystem::path path;
  std::string reason;
};

// State and task folders named by the caller in place of those the id gives
// (a reader that keeps one task's trajectories in one place, whatever the id).
struct TrajectoryFolders {
  std::string state;
  std::string task;
};

// Forms the file path of `trajectory_id` in `compartment` under `root`. The
// compartment follows the one rule for compartment ids (a refused id opens
// nothing); a trajectory id must be a plain file name stem. With `folders`
// the file lies in those two folders, each of which must be a plain name
// (not "." or "..").
inline TrajectoryFile ResolveTrajectoryFile(
    const std::string& root, const std::string& compartment, const std::string& trajectory_id,
    const std::optional<TrajectoryFolders>& folders = std::nullopt) {
  TrajectoryFile file;
  if (trajectory_id.empty() || trajectory_id.find('/') != std::string::npos ||
      trajectory_id.find('\0') != std::string::npos) {
    file.reason = "trajectory id '" + trajectory_id + "' is not a plain name";
    return file;
  }
  if (folders) {
    for (const std::string& name : {folders->state, folders->task}) {
      if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
          name.find('\0') != std::string::npos) {
        file.reason = "trajectory folder '" + name + "' is not a plain name";
        return file;
      }
    }
  }
  const auto folder = compartment::ResolveCompartmentFolder(root, compartment);
  if (!folder.ok) {
    file.reason = folder.reason;
    return file;
  }
  file.path = std::filesystem::path(folder.path) / "traj";
  if (folders) {
    file.path /= std::filesystem::path(folders->state) / folders->task;
  } else {
    const std::string task = TrajectoryTaskName(trajectory_id);
    file.path /= TrajectoryStateFolder(task);
    if (!task.empty()) file.path /= task;
  }
  file.path /= trajectory_id + ".yaml";
  file.ok = true;
  return file;
}

class OfflineTrajectoryLoader {
 public:
  // Warns when the root folder does not exist. Raises std::filesystem's error
  // when the root cannot be queried for another reason (no access, link loop).
  explicit OfflineTrajectoryLoader(const std::string& root) : data_root(root) {
    if (!std::filesystem::exists(data_root)) {
      LOG_WARN_FMT("轨迹数据根目录不存在: {}", data_root);
    }
  }

  // Reads one trajectory. Absence, a refused id, a missing `pose_info` and
  // YAML errors give empty `points` and a log line. A file-system error while
  // querying the file other than its absence (no access, link loop) is raised
  // as std::filesystem::filesystem_error: callers must catch it.
  TrajectoryData load_trajectory(const std::string& compartment_uuid,
                                 const std::string& trajectory_id) const {
    return load_trajectory(compartment_uuid, trajectory_id, std::nullopt);
  }

  // The same, read from `folders` when given instead of the folders the id
  // names; folders that are not plain names are refused like a refused id.
  TrajectoryData load_trajectory(const std::string& compartment_uuid,
                                 const std::string& trajectory_id,
                                 const std::optional<TrajectoryFolders>& folders) const {
    TrajectoryData result;
    result.trajectory_id = trajectory_id;
    result.compartment_uuid = compartment_uuid;
    const TrajectoryFile file =
        ResolveTrajectoryFile(data_root, compartment_uuid, trajectory_id, folders);
    if (!file.ok) {
      LOG_WARN_FMT("轨迹文件不存在: {}", file.reason);
      return result;
    }
    const std::string path = file.path.string();
    if (!std::filesystem::exists(file.path)) {
      LOG_WARN_FMT("轨迹文件不存在: {}", path);
      return result;
    }
    try {
      const YAML::Node document = YAML::LoadFile(path);
      if (!document.IsMap() || !document["pose_info"]) {
        LOG_WARN_FMT("轨迹文件缺少 pose_info 字段: {}", path);
        return result;
      }
      result.points = parse_pose_info(document["pose_info"]);
      if (result.points.empty()) {
        LOG_WARN_FMT("轨迹文件为空: {}", trajectory_id);
      } else {
        LOG_INFO_FMT("✅ 成功加载轨迹: {} ({} 个点)", trajectory_id, result.points.size());
        const Eigen::Vector3d& start = result.get_start_point().end_position;
        LOG_DEBUG_FMT("轨迹起始点: pos=[{:.4f}, {:.4f}, {:.4f}]", start.x(), start.y(), start.z());
      }
    } catch (const YAML::Exception& e) {
      LOG_ERROR_FMT("YAML解析失败 - {}: {}", path, e.what());
    } catch (const std::exception& e) {
      LOG_ERROR_FMT("加载轨迹异常 - {}: {}", trajectory_id, e.what());
    }
    return result;
  }

  // Reads the block `extra` of a no-handle trajectory. Never throws: every
  // failure, file-system errors included, is `ok` false with `message` set.
  NoHandleGraspSource load_no_handle_grasp_source(const std::string& compartment_id,
                                                  const std::string& trajectory_id) const;

  // The entries of `pose_info` in file order; unreadable entries are skipped.
  static std::vector<TrajectoryPoint> parse_pose_info(const YAML::Node& node) {
    std::vector<TrajectoryPoint> points;
    if (!node.IsSequence()) {
      LOG_WARN_FMT("pose_info 不是数组");
      return points;
    }
    for (std::size_t i = 0; i < node.size(); ++i) {
      try {
        points.push_back(parse_trajectory_point(node[i]));
      } catch (const std::exception& e) {
        LOG_WARN_FMT("解析第 {} 个点失败: {}", i, e.what());
      }
    }
    return points;
  }

  // One entry; a scalar entry raises on its first key lookup.
  static TrajectoryPoint parse_trajectory_point(const YAML::Node& node) {
    TrajectoryPoint point;
    point.index = node["index"].as<int32_t>(-1);
    const YAML::Node block_name = node["block_name"];
    if (!block_name) {
      // missing: the default stays
    } else if (block_name.IsNull()) {
      point.block_name = "null";
    } else if (block_name.IsScalar()) {
      point.block_name = block_name.Scalar();
    }
    if (node["end_pose"]) {
      try {
        const auto pose = node["end_pose"].as<std::vector<double>>();
        if (pose.size() >= 7) {
          point.end_position = Eigen::Vector3d(pose[0], pose[1], pose[2]);
          point.end_orientation = Eigen::Quaterniond(pose[6], pose[3], pose[4], pose[5]);
        }
      } catch (const YAML::Exception& e) {
        LOG_WARN_FMT("解析 end_pose 失败: {}", e.what());
      }
    }
    point.linear_velocity = node["linear_velocity"].as<double>(0.0);
    point.force_flag = node["force_flag"].as<bool>(false);
    const YAML::Node force = node["force_vector"];
    if (force && force.IsSequence() && force.size() >= 3) {
      try {
        point.force_vector =
            Eigen::Vector3d(force[0].as<double>(), force[1].as<double>(), force[2].as<double>());
      } catch (const YAML::Exception&) {
        // An unreadable force keeps the zero default.
      }
    }
    return point;
  }

  std::string data_root;
};

}  // namespace nuvexia::perception::nearlid
