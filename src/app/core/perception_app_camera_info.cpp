// Camera information of every configured camera, taken once at start-up.
#include <chrono>

#include "logger/logger.h"
#include "msg_intake/camera_info_check.h"
#include "msg_intake/refusal_log.h"
#include "param_derivations.h"
#include "perception_app.h"

namespace nuvexia::perception {

namespace {

msg_intake::RefusalLog& CameraInfoRefusals() {
  static msg_intake::RefusalLog log("camera info");
  return log;
}

}  // namespace

bool PerceptionApp::ReadCameraInfo() {
  for (const auto& topic : config_.camera_topics) {
    if (!ReadSingleCameraInfo(topic, false)) {
      LOG_ERROR("can not read topic %s camera info", topic.c_str());
      return false;
    }
  }
  for (const auto& topic : config_.depth_camera_topics) {
    if (!ReadSingleCameraInfo(topic, true)) {
      LOG_ERROR("can not read topic %s camera info", topic.c_str());
      return false;
    }
  }
  return true;
}

bool PerceptionApp::ReadSingleCameraInfo(const std::string& topic, bool is_depth) {
  const std::optional<std::string> info_topic = CameraInfoTopicOf(topic);
  if (!info_topic) {
    LOG_ERROR("%s not in topic %s", "/image_raw", topic.c_str());
    return false;
  }

  auto holder = std::make_shared<sensor_msgs::msg::CameraInfo>();
  bool received = false;
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node_);
  // The node leaves this executor on every way out, so the main executor can
  // take it later.
  struct Detach {
    rclcpp::executors::SingleThreadedExecutor& executor;
    std::shared_ptr<rclcpp::Node> node;
    ~Detach() { executor.remove_node(node); }
  } detach{executor, node_};
  {
    auto subscription = node_->create_subscription<sensor_msgs::msg::CameraInfo>(
        *info_topic, rclcpp::QoS(rclcpp::KeepLast(10)),
        [&](const sensor_msgs::msg::CameraInfo::ConstSharedPtr msg) {
          // A calibration the services cannot use is skipped; the wait goes
          // on for the next message.
          if (const msg_intake::Refusal refusal = msg_intake::CheckCameraInfo(*msg)) {
            CameraInfoRefusals().Refused(*info_topic, *refusal);
            return;
          }
          received = true;
          *holder = *msg;
        });
    // Bounded on the node's clock and on the wall clock: simulated time
    // without a clock source never advances.
    const rclcpp::Time start = node_->get_clock()->now();
    const auto wall_start = std::chrono::steady_clock::now();
    const auto wall_limit = std::chrono::duration<double>(kCameraInfoWaitSec);
    while (rclcpp::ok() && !received) {
      if ((node_->get_clock()->now() - start).seconds() >= kCameraInfoWaitSec ||
          std::chrono::steady_clock::now() - wall_start >= wall_limit) {
        break;
      }
      executor.spin_once(std::chrono::milliseconds(100));
    }
  }

  if (!received) {
    LOG_ERROR("get camera info %s failed", info_topic->c_str());
    return false;
  }
  CameraInfoMap& infos = is_depth ? depth_camera_infos_ : color_camera_infos_;
  infos[holder->header.frame_id] = holder;
  return true;
}

}  // namespace nuvexia::perception
