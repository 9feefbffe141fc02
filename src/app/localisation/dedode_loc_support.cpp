#include "dedode_loc_support.h"

#include <cmath>

#include "checked_image_wait.h"

namespace nuvexia::perception::loc_detail {

bool wait_for_message_image(sensor_msgs::msg::Image& image,
                            const std::shared_ptr<rclcpp::Node>& node, const std::string& topic,
                            int timeout_s) {
  rclcpp::SubscriptionOptions options;
  options.callback_group =
      node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, false);
  auto subscription = node->create_subscription<sensor_msgs::msg::Image>(
      topic, rclcpp::QoS(rclcpp::KeepLast(10)),
      [](const sensor_msgs::msg::Image::ConstSharedPtr) {}, options);
  return WaitForCheckedImage(image, subscription, node->get_node_base_interface()->get_context(),
                             topic, std::chrono::seconds(timeout_s));
}

Eigen::Matrix4d PoseMatrix(const Eigen::Quaterniond& q, const Eigen::Vector3d& t) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.block<3, 3>(0, 0) = q.toRotationMatrix();
  m.block<3, 1>(0, 3) = t;
  return m;
}

std::optional<Eigen::Quaterniond> UnitQuaternion(double w, double x, double y, double z) {
  const Eigen::Quaterniond q(w, x, y, z);
  const double norm = q.norm();
  if (!std::isfinite(norm) || norm < 1e-6) return std::nullopt;
  return q.normalized();
}

}  // namespace nuvexia::perception::loc_detail
