// The no-handle grasp source of a close trajectory (block `extra`), read by
// the adaptive correction service.
#include <system_error>

#include "flexlid/offline_trajectory_loader.h"
#include "logger/logger.h"

namespace nuvexia::perception::nearlid {
namespace {

// A present key is converted, falling back to `fallback` when it does not
// convert; a missing key leaves `field` as it is.
template <typename T>
void ReadOptional(const YAML::Node& node, const char* key, T fallback, T& field) {
  const YAML::Node value = node[key];
  if (value) field = value.as<T>(fallback);
}

NoHandleGraspSource Failed(NoHandleGraspSource source, std::string message) {
  source.message = std::move(message);
  LOG_WARN_FMT("{}", source.message);
  return source;
}

}  // namespace

NoHandleGraspSource OfflineTrajectoryLoader::load_no_handle_grasp_source(
    const std::string& compartment_id, const std::string& trajectory_id) const {
  NoHandleGraspSource source;
  const TrajectoryFile file = ResolveTrajectoryFile(data_root, compartment_id, trajectory_id);
  if (!file.ok) {
    LOG_WARN_FMT("[no_handle 轨迹] {} refused: {}", trajectory_id, file.reason);
    source.message = "no_handle 轨迹文件不存在: " + compartment_id + "/" + trajectory_id;
    return source;
  }
  const std::string path = file.path.string();
  source.traj_yaml_path = path;
  std::error_code ec;
  const bool exists = std::filesystem::exists(file.path, ec);
  if (ec) return Failed(source, "no_handle 轨迹文件无法访问: " + path + ": " + ec.message());
  if (!exists) return Failed(source, "no_handle 轨迹文件不存在: " + path);

  try {
    const YAML::Node document = YAML::LoadFile(path);
    const YAML::Node extra = document.IsMap() ? document["extra"] : YAML::Node();
    const YAML::Node metadata = extra ? extra["grasp_source_metadata"] : YAML::Node();
    const YAML::Node position = metadata ? metadata["position"] : YAML::Node();
    if (!extra || !metadata || !position) {
      return Failed(source, "缺少 extra/grasp_source_metadata/position: " + path);
    }
    const auto xyz = position.as<std::vector<double>>();
    if (xyz.size() < 3) return Failed(source, "grasp_source_metadata/position 长度不足 3");
    source.position = Eigen::Vector3d(xyz[0], xyz[1], xyz[2]);

    ReadOptional(metadata, "angle_deg", 0.0, source.angle_deg);
    ReadOptional(metadata, "source_theta_index", 0, source.source_theta_index);
    ReadOptional(metadata, "source_theta_num", 360, source.source_theta_num);
    ReadOptional(metadata, "inner_radius", 0.0, source.inner_radius);
    ReadOptional(metadata, "outer_radius", 0.0, source.outer_radius);
    ReadOptional(metadata, "radius", 0.0, source.radius);
    ReadOptional(extra, "grasp_candidate_count", 0, source.grasp_candidate_count);
    ReadOptional(extra, "grasp_candidate_index", 0, source.grasp_candidate_index);
    source.ok = true;
    LOG_INFO_FMT(
        "✅ no_handle 起始点: traj={} pos=[{:.4f},{:.4f},{:.4f}] angle={:.1f}deg inner={:.4f} "
        "outer={:.4f}",
        trajectory_id, source.position.x(), source.position.y(), source.position.z(),
        source.angle_deg, source.inner_radius, source.outer_radius);
  } catch (const std::exception& e) {
    source.message = std::string("YAML 解析异常: ") + e.what();
    LOG_ERROR_FMT("[no_handle 轨迹] {} 解析失败: {}", trajectory_id, e.what());
  }
  return source;
}

}  // namespace nuvexia::perception::nearlid
