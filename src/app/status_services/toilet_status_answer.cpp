#include "toilet_status_answer.h"

#include <cmath>

#include "logger/logger.h"
#include "perception_app_constants.h"

namespace nuvexia::perception {
namespace {

const char kProcessedMessage[] = "Toilet pose processed successfully";

bool Detected(const YAML::Node& part) { return part["status"].as<std::string>() != kNotDetected; }

// `success` and `message` by the first of "lid", "seat", "all" in the task name.
void ApplyTaskRule(const std::string& task, YAML::Node& answer) {
  const bool lid = Detected(answer["lid"]);
  const bool seat = Detected(answer["seat"]);
  bool success = false;
  std::string message = kProcessedMessage;
  if (task.find("lid") != std::string::npos) {
    success = lid;
    if (!success) message = "Lid status undetected.";
  } else if (task.find("seat") != std::string::npos) {
    success = seat;
    if (!success) message = "Seat status undetected.";
  } else if (task.find("all") != std::string::npos) {
    success = lid || seat;
    if (!success) message = "Both lid and seat statuses undetected.";
  } else {
    message = "Invalid task type: " + task;
  }
  answer["success"] = success;
  answer["message"] = message;
}

}  // namespace

YAML::Node Vector3dToYaml(const Eigen::Vector3d& v) {
  YAML::Node node;
  node["x"] = v.x();
  node["y"] = v.y();
  node["z"] = v.z();
  return node;
}

YAML::Node ToiletPoseResultToYaml(const ToiletPoseResult& part) {
  YAML::Node node;
  node["left_axis_point"] = Vector3dToYaml(part.left_axis_point);
  node["right_axis_point"] = Vector3dToYaml(part.right_axis_point);
  node["front_center_point"] = Vector3dToYaml(part.front_center_point);
  node["front_center_pose"] = Vector3dToYaml(part.front_center_pose);
  node["front_end_point"] = Vector3dToYaml(part.front_end_point);
  node["angle"] = part.angle;
  return node;
}

std::string PartStatusText(double angle) {
  if (std::isnan(angle) || angle > 360.0 || angle < -90.0) return kNotDetected;
  if (angle < 15.0) return kClosed;
  if (angle > 80.0) return kOpened;
  return kHalfOpen;
}

YAML::Node FillStatusResponse(const std::string& task,
                              const std::shared_ptr<ToiletStatusResultData>& /*result*/,
                              YAML::Node answer) {
  for (const char* part : {"lid", "seat"}) {
    answer[part]["status"] = PartStatusText(answer[part]["angle"].as<double>());
  }
  ApplyTaskRule(task, answer);

  const double lid_angle = answer["lid"]["angle"].as<double>();
  const double seat_angle = answer["seat"]["angle"].as<double>();
  LOG_INFO_FMT("当前使用的是相对于出的点的位姿 恒为0度");
  answer["lid"]["angle"] = 0.0;
  answer["seat"]["angle"] = 0.0;
  answer["lid"]["real_angle"] = lid_angle;
  answer["seat"]["real_angle"] = seat_angle;
  return answer;
}

YAML::Node BuildToiletStatusAnswer(const std::string& task, const ToiletStatusResultData& result) {
  YAML::Node answer;
  answer["lid"] = ToiletPoseResultToYaml(result.lid);
  answer["seat"] = ToiletPoseResultToYaml(result.seat);
  return FillStatusResponse(task, nullptr, answer);
}

YAML::Node BuildStatusErrorAnswer(const std::string& message) {
  YAML::Node answer;
  answer["success"] = "false";
  answer["message"] = message;
  answer["lid"]["status"] = KTaskError;
  answer["seat"]["status"] = KTaskError;
  return answer;
}

std::string AnswerText(const YAML::Node& answer) {
  YAML::Emitter out;
  out << answer;
  return out.c_str();
}

void FillToiletStatusResponse(const std::string& task,
                              const std::shared_ptr<ToiletStatusResultData>& result,
                              std::shared_ptr<ArmPerceptionCommon::Response>& response) {
  if (!result) {
    FillStatusErrorResponse(response, "no detector result");
    return;
  }
  response->response = AnswerText(BuildToiletStatusAnswer(task, *result));
}

void FillStatusErrorResponse(std::shared_ptr<ArmPerceptionCommon::Response>& response,
                             const std::string& message) {
  response->response = AnswerText(BuildStatusErrorAnswer(message));
}

}  // namespace nuvexia::perception
