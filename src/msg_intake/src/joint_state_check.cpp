#include "msg_intake/joint_state_check.h"

#include <cmath>

#include <fmt/format.h>

namespace nuvexia::msg_intake {

Refusal CheckJointState(const sensor_msgs::msg::JointState& joints,
                        const std::function<bool(const std::string& joint)>& used) {
  if (joints.name.size() != joints.position.size()) {
    return fmt::format("joint state has {} names but {} positions", joints.name.size(),
                       joints.position.size());
  }
  for (size_t i = 0; i < joints.name.size(); ++i) {
    if (!std::isfinite(joints.position[i]) && (!used || used(joints.name[i]))) {
      return fmt::format("joint '{}' has position {}", joints.name[i], joints.position[i]);
    }
  }
  return std::nullopt;
}

}  // namespace nuvexia::msg_intake
