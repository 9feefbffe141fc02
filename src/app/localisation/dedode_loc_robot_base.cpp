// The compartment's stored robot base pose and the robot base task of the
// localisation service.
#include <json/json.h>

#include <filesystem>
#include <fstream>

#include "compartment/compartment_folder.h"
#include "dedode_loc_request.h"
#include "dedode_loc_support.h"
#include "logger/logger.h"

namespace nuvexia::perception {
namespace {

constexpr char kRobotBaseFlow[] = "loc_robot_base";

bool IsSingleFolderName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

YAML::Node EntryOf(const Eigen::Matrix4d& m) {
  return loc_detail::PoseEntry<double>(Eigen::Quaterniond(Eigen::Matrix3d(m.block<3, 3>(0, 0))),
                                       m.block<3, 1>(0, 3));
}

std::vector<float> Numbers(const Json::Value& list) {
  std::vector<float> out;
  if (!list.isArray()) return out;
  for (const Json::Value& v : list) out.push_back(v.asFloat());
  return out;
}

}  // namespace

bool LocRequestHandler::GetRobotBaseTransform(const YAML::Node& request, RobotBasePose& pose) {
  try {
    if (!request["uuid"]) {
      LOG_ERROR("uuid not set");
      return false;
    }
    if (!request["map_type"]) {
      LOG_ERROR("map type not define");
      return false;
    }
    const std::string uuid = request["uuid"].as<std::string>();
    const std::string map_type = request["map_type"].as<std::string>();
    // The pose file lies in the compartment folder under the data root: a
    // plain id names <root>/<id>, an absolute one must lie under the root.
    const compartment::CompartmentFolder folder =
        compartment::ResolveCompartmentFolder(app_.dedode_config_.toilet_data_path, uuid);
    if (!folder.ok || !IsSingleFolderName(map_type)) {
      LOG_WARN("robot base pose of uuid %s map_type %s refused: %s", uuid.c_str(), map_type.c_str(),
               folder.ok ? "map_type is not a folder name" : folder.reason.c_str());
      LOG_ERROR("parse json failed.");
      return false;
    }
    const std::filesystem::path path =
        std::filesystem::path(folder.path) / "traj" / map_type / "base_footprint2map2d.json";
    return ReadPoseFile(path.string(), pose);
  } catch (const YAML::Exception& e) {
    LOG_ERROR("load request yaml failed, msg is %s", e.what());
  } catch (const Json::Exception& e) {
    LOG_ERROR("load request json failed, msg is  %s", e.what());
  }
  return false;
}

bool LocRequestHandler::ReadPoseFile(const std::string& path, RobotBasePose& pose) {
  std::ifstream in(path);
  if (!in.is_open()) {
    LOG_WARN("无法打开文件: %s", path.c_str());
    LOG_ERROR("parse json failed.");
    return false;
  }
  Json::CharReaderBuilder builder;
  Json::Value root;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors)) {
    LOG_WARN("JSON解析错误: %s", errors.c_str());
    LOG_ERROR("parse json failed.");
    return false;
  }
  const std::vector<float> position = Numbers(root["position"]);
  const std::vector<float> orientation = Numbers(root["orientation"]);
  pose.child_frame_id = root["child_frame_id"].asString();
  pose.frame_id = root["frame_id"].asString();
  if (position.size() < 3 || orientation.size() < 4) {
    LOG_ERROR("load request json failed, msg is  %s", "position needs 3 numbers and orientation 4");
    return false;
  }
  const auto q =
      loc_detail::UnitQuaternion(orientation[0], orientation[1], orientation[2], orientation[3]);
  if (!q) {
    LOG_ERROR("load request json failed, msg is  %s", "orientation is no rotation");
    return false;
  }
  const Eigen::Vector3d where(position[0], position[1], position[2]);
  if (!where.allFinite()) {
    LOG_ERROR("load request json failed, msg is  %s", "position is not finite");
    return false;
  }
  pose.position = where;
  pose.orientation = *q;
  return true;
}

void LocRequestHandler::RobotBaseTask(const RobotBasePose& pose, bool pose_read,
                                      const Eigen::Matrix4d& mount) {
  auto& trace = quorvane::trace::FlowTrace::GetInstance();
  FlowTraceGuard guard(&trace, kRobotBaseFlow);
  const std::string compartment =
      request_["uuid"].as<std::string>() + " " + request_["map_type"].as<std::string>();
  const std::string& base = app_.config_.base_frame;
  auto fail = [&](const std::string& message) {
    LOG_ERROR("%s ", message.c_str());
    End(message);
  };
  if (!pose_read) return fail("get robot base of " + compartment + " failed ");
  trace.Trace(kRobotBaseFlow, "get_map", true);
  const rclcpp::Time now = app_.node_->now();
  Eigen::Matrix4d arm_base_in_map, robot_base_in_map;
  if (!Lookup(pose.frame_id, base, now, arm_base_in_map)) {
    return fail("get robot base of " + compartment + " tf failed ");
  }
  if (!Lookup(pose.frame_id, pose.child_frame_id, now, robot_base_in_map)) {
    return fail("get robot base in map of " + compartment + " tf failed ");
  }
  trace.Trace(kRobotBaseFlow, "get_tf", true);
  const Eigen::Matrix4d mapping_base =
      loc_detail::PoseMatrix(pose.orientation, pose.position) * mount;
  const Eigen::Matrix4d arm_base_now = mapping_base.inverse() * arm_base_in_map;
  answer_["message"] = "success";
  answer_["success"] = true;
  answer_["robot_base_end"] = EntryOf(robot_base_in_map);
  answer_["arm_base_end"] = EntryOf(arm_base_now);
  answer_["toilet_map_base_end"] = EntryOf(mapping_base);
  if (response_) response_->response = YAML::Dump(answer_);
  app_.PubLocRes(tf_records_);
}

}  // namespace nuvexia::perception
