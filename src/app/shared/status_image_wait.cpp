#include "status_image_wait.h"

#include <chrono>

#include "checked_image_wait.h"

namespace nuvexia::perception {

bool wait_for_message_image(sensor_msgs::msg::Image& out, const std::shared_ptr<rclcpp::Node>& node,
                            const std::string& topic, int timeout_s) {
  auto subscription = node->create_subscription<sensor_msgs::msg::Image>(
      topic, rclcpp::QoS(rclcpp::KeepLast(10)),
      [](const std::shared_ptr<const sensor_msgs::msg::Image>) {});
  return WaitForCheckedImage(out, subscription, node->get_node_options().context(), topic,
                             std::chrono::seconds(timeout_s));
}

DetectorCamera ConvertFromRosCameraInfo(const sensor_msgs::msg::CameraInfo& info) {
  DetectorCamera camera;
  camera.width = static_cast<int32_t>(info.width);
  camera.height = static_cast<int32_t>(info.height);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) camera.K(r, c) = info.k[3 * r + c];
  }
  camera.base_to_camera = Eigen::Matrix4d::Identity();
  camera.reserved = 0;
  return camera;
}

}  // namespace nuvexia::perception
