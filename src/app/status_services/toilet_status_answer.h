// The YAML answer of the toilet status and close services: the success answer
// built from a detector result and a task name, and the error answer. The
// builders work on plain YAML nodes; the Fill*Response functions only put the
// dumped text into an ArmPerceptionCommon response.
#pragma once

#include <memory>
#include <string>

#include <Eigen/Core>
#include <quorvane_arm_perception_srvs/srv/arm_perception_common.hpp>
#include <yaml-cpp/yaml.h>

#include "bowlmask/bowlmask_data.h"

namespace nuvexia::perception {

using ArmPerceptionCommon = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;
using bowlmask_data::ToiletPoseResult;
using bowlmask_data::ToiletStatusResultData;

// Map x, y, z (in this order).
YAML::Node Vector3dToYaml(const Eigen::Vector3d& v);

// Part map with the five points and `angle` (the measured angle, degrees).
YAML::Node ToiletPoseResultToYaml(const ToiletPoseResult& part);

// Status text of a measured angle in degrees: "Undetected" above 360, below
// -90 or not a number; "Close" below 15; "Open" above 80; else "Half open".
std::string PartStatusText(double angle);

// Completes an answer that holds the `lid` and `seat` part maps: each part's
// `status`, the top-level `success` and `message` by the task rule, then
// `angle` set to 0 and the measured value moved to `real_angle`. The answer's
// angles are taken relative to the reference pose, hence always 0. `result`
// is not read: the status comes from the answer's own angles.
YAML::Node FillStatusResponse(const std::string& task,
                              const std::shared_ptr<ToiletStatusResultData>& result,
                              YAML::Node answer);

// The whole success answer (lid, seat, success, message) for one result.
YAML::Node BuildToiletStatusAnswer(const std::string& task, const ToiletStatusResultData& result);

// The error answer: success false, message, lid and seat statuses "TaskError".
YAML::Node BuildStatusErrorAnswer(const std::string& message);

// The block-style text of an answer, as it travels in the response string.
std::string AnswerText(const YAML::Node& answer);

// Writes the success answer for `result` into the response string.
void FillToiletStatusResponse(const std::string& task,
                              const std::shared_ptr<ToiletStatusResultData>& result,
                              std::shared_ptr<ArmPerceptionCommon::Response>& response);

// Writes the error answer with `message` into the response string.
void FillStatusErrorResponse(std::shared_ptr<ArmPerceptionCommon::Response>& response,
                             const std::string& message);

}  // namespace nuvexia::perception
