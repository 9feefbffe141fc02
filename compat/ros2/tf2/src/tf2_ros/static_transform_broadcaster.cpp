#include "tf2_ros/static_transform_broadcaster.h"

#include <algorithm>

namespace tf2_ros {

void StaticTransformBroadcaster::sendTransform(
    const geometry_msgs::msg::TransformStamped& transform) {
  sendTransform(std::vector<geometry_msgs::msg::TransformStamped>{transform});
}

void StaticTransformBroadcaster::sendTransform(
    const std::vector<geometry_msgs::msg::TransformStamped>& transforms) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& t : transforms) {
    auto& held = net_message_.transforms;
    auto it = std::find_if(held.begin(), held.end(),
                           [&](const auto& h) { return h.child_frame_id == t.child_frame_id; });
    if (it == held.end()) {
      held.push_back(t);
    } else {
      *it = t;
    }
  }
  publisher_->publish(net_message_);
}

}  // namespace tf2_ros
