// Service requests of the node's interfaces from YAML text, as given on the
// command line: a map of field names to values, e.g.
//   {toilet_id: "t1", task_type: {task_name: close_lid}, path_id: 3, endpose_index: 90}
#pragma once

#include <string>

#include "quorvane_arm_perception_srvs/srv/arm_perception_common.hpp"
#include "quorvane_protocol/srv/arm_pos_error_correct.hpp"

namespace ros_cli {

// Each returns false and sets *error for text that is not a map of the
// request's fields with values of the right type; unknown fields are errors.
// A string field given as a YAML map or list is stored as that node's YAML
// text, so a request document can be written inline.
bool requestFromYaml(const std::string& text,
                     quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Request& out,
                     std::string* error);
bool requestFromYaml(const std::string& text,
                     quorvane_protocol::srv::ArmPosErrorCorrect::Request& out, std::string* error);

}  // namespace ros_cli
