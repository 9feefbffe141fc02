// Check of a sensor_msgs/JointState before joint positions are read by name.
#pragma once

#include <functional>
#include <string>

#include <sensor_msgs/msg/joint_state.hpp>

#include "msg_intake/refusal.h"

namespace nuvexia::msg_intake {

// Refuses a joint state unless name and position have the same length and
// every joint for which `used` is true (every joint when `used` is empty) has
// a finite position and is named once (a reader by name would take one of
// two values). Joints the reader does not use may carry anything; velocity
// and effort are not read.
Refusal CheckJointState(const sensor_msgs::msg::JointState& joints,
                        const std::function<bool(const std::string& joint)>& used);

}  // namespace nuvexia::msg_intake
