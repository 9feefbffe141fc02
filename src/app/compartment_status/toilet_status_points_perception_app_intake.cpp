// Lidar cloud and joint-state intake of the compartment status service:
// subscriptions alive only during a task, one-slot queues, timed takes and
// the conversions the engine needs.
#include <cmath>

#include <pcl_conversions/pcl_conversions.h>

#include "logger/logger.h"
#include "logger/stage_timer.h"
#include "perception_app.h"
#include "toilet_status_points/toilet_status_points.h"

namespace nuvexia::perception {

using nuvexia::StageTimer;

namespace {

constexpr std::chrono::milliseconds kQueueWait(100);
constexpr float kMinIntensity = 5.0f;

}  // namespace

void PerceptionApp::StartToiletSubscriptions() {
  if (cloud_subscription && joint_state_subscription) return;
  cloud_queue.Clear();
  joint_state_queue.Clear();
  rclcpp::SubscriptionOptions options;
  options.callback_group = toilet_points_callback_group;
  const rclcpp::QoS qos = rclcpp::QoS(10).reliable().durability_volatile();
  cloud_subscription = node_->create_subscription<sensor_msgs::msg::PointCloud2>(
      config_.point_cloud_topic, qos,
      [this](sensor_msgs::msg::PointCloud2::ConstSharedPtr msg) { cloud_queue.Push(msg); },
      options);
  joint_state_subscription = node_->create_subscription<sensor_msgs::msg::JointState>(
      config_.joint_states_topic, qos,
      [this](sensor_msgs::msg::JointState::ConstSharedPtr msg) { joint_state_queue.Push(msg); },
      options);
  LOG_INFO("toilet subscriptions started: cloud=%s joint=%s", config_.point_cloud_topic.c_str(),
           config_.joint_states_topic.c_str());
}

void PerceptionApp::StopToiletSubscriptions() {
  cloud_subscription.reset();
  joint_state_subscription.reset();
  cloud_queue.Clear();
  joint_state_queue.Clear();
  LOG_INFO("toilet subscriptions stopped");
}

bool PerceptionApp::WaitAndConvertCloud(sensor_msgs::msg::PointCloud2& msg,
                                        pcl::PointCloud<pcl::PointXYZI>& cloud_xyzi,
                                        std::shared_ptr<XyzCloud>& cloud_xyz, std::string& error) {
  StageTimer wait_timer;
  const bool taken = cloud_queue.Take(msg, kQueueWait);
  wait_timer.Log("toilet_status_points/wait_cloud");
  if (!taken) {
    LOG_ERROR("cloud queue timeout (100ms), topic=%s", config_.point_cloud_topic.c_str());
    error = "wait for point cloud timeout";
    return false;
  }
  cloud_xyz = std::make_shared<XyzCloud>();
  StageTimer convert_timer;
  pcl::fromROSMsg(msg, cloud_xyzi);
  // Weak returns and points without a finite position never reach the engine.
  for (const auto& p : cloud_xyzi.points) {
    if (p.intensity < kMinIntensity) continue;
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    cloud_xyz->points.emplace_back(p.x, p.y, p.z);
  }
  cloud_xyz->width = static_cast<uint32_t>(cloud_xyz->points.size());
  cloud_xyz->height = cloud_xyz->points.empty() ? 0 : 1;
  convert_timer.Log("toilet_status_points/convert_cloud");
  return true;
}

bool PerceptionApp::GetArmLinksInBase(std::vector<ArmLink>& links,
                                      sensor_msgs::msg::JointState& joints, std::string& error) {
  StageTimer wait_timer;
  const bool taken = joint_state_queue.Take(joints, kQueueWait);
  wait_timer.Log("toilet_status_points/wait_joint_states");
  if (!taken) {
    LOG_WARN("joint_state queue timeout (100ms), topic=%s", config_.joint_states_topic.c_str());
    error = "wait for joint_states timeout";
    return false;
  }
  StageTimer links_timer;
  const bool ok = toilet_points_engine->GetArmLinksInRootFrame(joints, links);
  links_timer.Log("toilet_status_points/get_arm_links");
  if (!ok) {
    LOG_ERROR("get arm links in root frame failed");
    error = "get arm links in root frame failed";
    return false;
  }
  return true;
}

}  // namespace nuvexia::perception
