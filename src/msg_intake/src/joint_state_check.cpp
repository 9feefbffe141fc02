#include "msg_intake/joint_state_check.h"

#include <cmath>
#include <set>

#include <fmt/format.h>

namespace nuvexia::msg_intake {

Refusal CheckJointState(const sensor_msgs::msg::JointState& joints,
                        const std::function<bool(const std::string& joint)>& used) {
  if (joints.name.size() != joints.position.size()) {
    return fmt::format("joint state has {} names but {} positions", joints.name.size(),
                       joints.position.size());
  }
  std::set<std::string> seen;
  for (size_t i = 0; i < joints.name.size(); ++i) {
    if (used && !used(joints.name[i])) continue;
    if (!std::isfinite(joints.position[i])) {
      return fmt::format("joint '{}' has position {}", joints.name[i], joints.position[i]);
    }
    if (!seen.insert(joints.name[i]).second) {
      return fmt::format("joint state names joint '{}' twice", joints.name[i]);
    }
  }
  return std::nullopt;
}

}  // namespace nuvexia::msg_intake
