// Lidar cloud and joint-state intake of the compartment status service:
// subscriptions alive only during a task, one-slot queues, timed takes and
// the conversions the engine needs.
#include <cmath>

#include <pcl_conversions/pcl_conversions.h>

#include "logger/logger.h"
#include "logger/stage_timer.h"
#include "msg_intake/cloud_check.h"
#include "msg_intake/joint_state_check.h"
#include "msg_intake/refusal_log.h"
#include "perception_app.h"
#include "toilet_status_points/toilet_status_points.h"

namespace nuvexia::perception {

using nuvexia::StageTimer;

namespace {

constexpr std::chrono::milliseconds kQueueWait(100);
constexpr float kMinIntensity = 5.0f;

// What the conversion into pcl::PointXYZI reads of every point.
const std::vector<msg_intake::CloudField>& CloudFieldsRead() {
  using sensor_msgs::msg::PointField;
  static const std::vector<msg_intake::CloudField> fields = {
      {"x", PointField::FLOAT32, true},
      {"y", PointField::FLOAT32, true},
      {"z", PointField::FLOAT32, true},
      {"intensity", PointField::FLOAT32, false}};
  return fields;
}

msg_intake::RefusalLog& CloudRefusals() {
  static msg_intake::RefusalLog log("point cloud");
  return log;
}

msg_intake::RefusalLog& JointStateRefusals() {
  static msg_intake::RefusalLog log("joint state");
  return log;
}

// Joints whose positions pose the arm: the movable joints of its URDF.
bool IsArmJoint(const toilet_status_points::ArmModel& arm, const std::string& name) {
  if (!arm.urdf_model) return false;
  const auto joint = arm.urdf_model->getJoint(name);
  return joint && joint->type != urdf::Joint::FIXED;
}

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
  if (const msg_intake::Refusal refusal = msg_intake::CheckPointCloud2(msg, CloudFieldsRead())) {
    CloudRefusals().Refused(config_.point_cloud_topic, *refusal);
    error = "point cloud refused: " + *refusal;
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
  const auto arm_joint = [this](const std::string& name) {
    return toilet_points_engine && IsArmJoint(*toilet_points_engine, name);
  };
  if (const msg_intake::Refusal refusal = msg_intake::CheckJointState(joints, arm_joint)) {
    JointStateRefusals().Refused(config_.joint_states_topic, *refusal);
    error = "joint state refused: " + *refusal;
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
