#include "ros_centre/ros_centre.h"

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "logger/logger.h"
#include "msg_intake/transform_check.h"
#include "ros_centre/sigint_exit.h"
#include "ros_centre/start_parameter.h"
#include "ros_centre/time_values.h"

namespace nuvexia {

RosCentre::RosCentre(const std::shared_ptr<rclcpp::Node>& node) : node_(node) {}

RosCentre::~RosCentre() {
  // The registry (last member) stops and joins the workers first; the
  // listener then goes before the buffer it writes into.
  registry_.StopThreads();
}

void RosCentre::FailStartup(const char* step) {
  // After SIGINT the step failed because the client library shut down: the
  // interrupt decides the status, the step's failure is not news, and the
  // caller stops in order so that the node leaves the graph.
  if (SigintReceived()) throw StartupInterrupted();
  LOG_ERROR("%s Failed.", step);
  ExitFailedStartup();
}

namespace {

// Read once at start: a set while the node runs is refused with a reason.
rcl_interfaces::msg::ParameterDescriptor StartOnly(const char* description) {
  rcl_interfaces::msg::ParameterDescriptor d;
  d.read_only = true;
  d.description = description;
  return d;
}

// Declares a framework parameter and reads its start value into `member`
// (true). A start value of the wrong type leaves the parameter declared at
// the member's value, the default, and the WARN says so (false).
template <class T>
bool DeclareFrameworkParam(rclcpp::Node& node, const char* name, T& member,
                           const char* description) {
  const auto descriptor = StartOnly(description);
  const auto start = DeclareStartParameter<T>(node, name, member, descriptor, true);
  if (start.refused.empty()) {
    member = *start.value;
    return true;
  }
  const std::string refusal = StartValueRefusal(name, start, descriptor, std::to_string(member));
  LOG_WARN("%s", refusal.c_str());
  return false;
}

}  // namespace

void RosCentre::ReadFrameworkParams() {
  // Both times become nanosecond counts: a value that cannot is refused like
  // one of the wrong type, and the default stays.
  auto read_double = [this](const char* name, double& member, const char* description) {
    double value = member;
    if (DeclareFrameworkParam(*node_, name, value, description)) {
      if (FitsTimeCount(value, 1e9)) {
        member = value;
        LOG_INFO("Read %s Success Value Is %f.", name, member);
        return;
      }
      LOG_WARN("parameter %s: %g s is not a time in nanoseconds", name, value);
    }
    LOG_WARN("Read %s Failed.", name);
  };
  read_double("tf_buffer_cache_time", tf_buffer_cache_time_,
              "how long the transform buffer keeps transforms, seconds");
  if (DeclareFrameworkParam(*node_, "tf_auto_reset_enable", tf_auto_reset_enable_,
                            "reset the transform buffer when the node's clock jumps back")) {
    LOG_INFO("Read %s Success Value Is %d.", "tf_auto_reset_enable",
             static_cast<int>(tf_auto_reset_enable_));
  } else {
    LOG_WARN("Read %s Failed.", "tf_auto_reset_enable");
  }
  read_double("tf_auto_reset_backward_jump_sec", tf_auto_reset_backward_jump_sec_,
              "backward clock jump that resets the transform buffer, seconds");

  if (!(tf_buffer_cache_time_ > 0.0)) {
    LOG_WARN("invalid tf_buffer_cache_time %.3f, fallback to 10.0", tf_buffer_cache_time_);
    tf_buffer_cache_time_ = 10.0;
  }
  if (!(tf_auto_reset_backward_jump_sec_ >= 0.0)) {
    LOG_WARN("invalid tf_auto_reset_backward_jump_sec %.3f, fallback to 0.5",
             tf_auto_reset_backward_jump_sec_);
    tf_auto_reset_backward_jump_sec_ = 0.5;
  }
}

void RosCentre::Init() {
  ReadFrameworkParams();
  // A step that throws (a broken configuration file, a parameter of the wrong
  // type, a client library shut down by a signal) fails like one that returns
  // false.
  auto step = [](const char* name, auto&& call) {
    bool ok = false;
    try {
      ok = call();
    } catch (const std::exception& e) {
      if (!SigintReceived()) LOG_ERROR("%s raised: %s", name, e.what());
    } catch (...) {
      if (!SigintReceived()) LOG_ERROR("%s raised an unknown error", name);
    }
    if (!ok) FailStartup(name);
  };
  step("CreateTfObjects", [this] {
    std::lock_guard<std::mutex> lock(tf_mutex_);
    CreateTfObjects();
    return true;
  });
  if (tf_auto_reset_enable_) {
    step("RegisterClockJumpCallback", [this] {
      RegisterClockJumpCallback();
      return true;
    });
  }
  LOG_INFO("tf auto reset config: enable=%d, backward_jump_sec=%.3f, cache_time=%.3f",
           static_cast<int>(tf_auto_reset_enable_), tf_auto_reset_backward_jump_sec_,
           tf_buffer_cache_time_);

  step("ReadParam", [this] { return ReadParam(); });
  LOG_INFO("ReadParam successfully");
  step("InitBuffer", [this] { return InitBuffer(); });
  LOG_INFO("InitBuffer successfully");
  step("InitOthers", [this] { return InitOthers(); });
  LOG_INFO("InitOhters successfully");
  step("InitHeartBeatTimer", [this] {
    InitHeartBeatTimer();
    return true;
  });
  LOG_INFO("InitHeartBeatTimer successfully");
  step("StartThread", [this] { return StartThread(); });
  LOG_INFO("StartThread successfully");
  registry_.StartThreads();
}

void RosCentre::CreateTfObjects() {
  // The old listener must be gone before the buffer it writes into.
  tf_listener_.reset();
  tf_buffer_.reset();
  auto cache = tf2::durationFromSec(tf_buffer_cache_time_);
  tf_buffer_ = std::make_shared<tf2_ros::Buffer>(node_->get_clock(), cache);
  tf_listener_ = std::make_shared<tf2_ros::TransformListener>(*tf_buffer_, node_, true);
  tf_broadcaster_ = std::make_shared<tf2_ros::TransformBroadcaster>(node_);
  tf_static_broadcaster_ = std::make_shared<tf2_ros::StaticTransformBroadcaster>(node_);
}

void RosCentre::ResetTfObjectsLocked(const std::string& reason) {
  CreateTfObjects();
  time_jump_.first_sample = true;
  uint64_t count = ++tf_reset_count_;
  LOG_WARN("reset tf buffer/listener (%s), count=%" PRIu64, reason.c_str(), count);
}

void RosCentre::RegisterClockJumpCallback() {
  rcl_jump_threshold_t threshold;
  threshold.on_clock_change = false;
  threshold.min_forward.nanoseconds = std::numeric_limits<int64_t>::max();
  threshold.min_backward.nanoseconds =
      static_cast<int64_t>(-tf_auto_reset_backward_jump_sec_ * 1e9);
  jump_handler_ = node_->get_clock()->create_jump_callback(
      nullptr, [this](const rcl_time_jump_t& jump) { OnClockJump(jump); }, threshold);
  LOG_INFO("registered clock jump callback, backward threshold=%.3f s",
           tf_auto_reset_backward_jump_sec_);
}

void RosCentre::OnClockJump(const rcl_time_jump_t& jump) {
  std::lock_guard<std::mutex> lock(tf_mutex_);
  char reason[128];
  std::snprintf(reason, sizeof(reason), "clock jump %f s",
                static_cast<double>(jump.delta.nanoseconds) * 1e-9);
  ResetTfObjectsLocked(reason);
}

bool RosCentre::IsNeedReset(const double& stamp) {
  if (!time_jump_.IsBackwardJump(stamp, tf_auto_reset_backward_jump_sec_)) return false;
  LOG_ERROR("time inverse, pre time is %f, current time is %f", time_jump_.pre_stamp, stamp);
  return true;
}

void RosCentre::PollTimeJump(const double& stamp) {
  if (tf_auto_reset_enable_ && IsNeedReset(stamp)) {
    ResetTfObjectsLocked("ros time jumped backwards (polled)");
  }
}

bool RosCentre::LookupTransform(const std::string& target, const std::string& source,
                                const rclcpp::Time& time, Eigen::Quaterniond& rotation,
                                Eigen::Vector3d& translation, double& stamp, double timeout) {
  std::lock_guard<std::mutex> lock(tf_mutex_);
  PollTimeJump(node_->get_clock()->now().seconds());
  try {
    const tf2::TimePoint when{std::chrono::nanoseconds(time.nanoseconds())};
    const tf2::Duration wait{std::chrono::nanoseconds(
        rclcpp::Duration::from_seconds(std::max(0.0, timeout)).nanoseconds())};
    geometry_msgs::msg::TransformStamped tf =
        tf_buffer_->lookupTransform(target, source, when, wait);
    // The buffer's own checks belong to the middleware; the pose handed on
    // is checked here, and its rotation is a unit quaternion.
    if (const msg_intake::Refusal refusal = msg_intake::CheckTransform(tf)) {
      LOG_ERROR("Transform from %s to %s failed: %s, quitting callback", source.c_str(),
                target.c_str(), ("transform refused: " + *refusal).c_str());
      return false;
    }
    const auto& r = tf.transform.rotation;
    const auto& t = tf.transform.translation;
    rotation = Eigen::Quaterniond(r.w, r.x, r.y, r.z).normalized();
    translation = Eigen::Vector3d(t.x, t.y, t.z);
    stamp = rclcpp::Time(tf.header.stamp, RCL_ROS_TIME).seconds();
    return true;
  } catch (const tf2::TransformException& e) {
    LOG_ERROR("Transform from %s to %s failed: %s, quitting callback", source.c_str(),
              target.c_str(), e.what());
    return false;
  }
}

bool RosCentre::SendTransform(const std::string& parent, const std::string& child,
                              const rclcpp::Time& time, const Eigen::Quaterniond& rotation,
                              const Eigen::Vector3d& translation, bool is_static) {
  geometry_msgs::msg::TransformStamped tf;
  tf.header.frame_id = parent;
  tf.child_frame_id = child;
  tf.header.stamp = time;
  tf.transform.translation.x = translation.x();
  tf.transform.translation.y = translation.y();
  tf.transform.translation.z = translation.z();
  tf.transform.rotation.x = rotation.x();
  tf.transform.rotation.y = rotation.y();
  tf.transform.rotation.z = rotation.z();
  tf.transform.rotation.w = rotation.w();

  std::lock_guard<std::mutex> lock(tf_mutex_);
  const double now = node_->get_clock()->now().seconds();
  const double sent = rclcpp::Time(tf.header.stamp, RCL_ROS_TIME).seconds();
  PollTimeJump(std::max(now, sent));
  if (is_static) {
    tf_static_broadcaster_->sendTransform(tf);
  } else {
    tf_broadcaster_->sendTransform(tf);
  }
  return true;
}

rclcpp::Time RosCentre::TimeStampDoubleToTime(double seconds) {
  const auto sec = static_cast<int32_t>(seconds);
  const auto nsec = static_cast<uint32_t>((seconds - std::floor(seconds)) * 1e9);
  return rclcpp::Time(sec, nsec, RCL_SYSTEM_TIME);
}

void RosCentre::InitHeartBeatTimer() {
  heart_beat_pub_ = node_->create_publisher<quorvane_nuvexia_sys_msgs::msg::Monitor>(
      "/heart_beat", rclcpp::QoS(rclcpp::KeepLast(10)));
  heart_beat_timer_ =
      node_->create_wall_timer(std::chrono::nanoseconds(1000000000), [this] { HeartBeatTick(); });
}

void RosCentre::HeartBeatTick() {
  std::lock_guard<std::mutex> lock(heart_beat_mutex_);
  heart_beat_msg_.stamp = node_->get_clock()->now();
  heart_beat_msg_.node_name = node_->get_name();
  heart_beat_pub_->publish(heart_beat_msg_);
}

bool RosCentre::InsertThread(std::shared_ptr<utils::ThreadCentreConfig> config,
                             std::shared_ptr<utils::ThreadCentre> thread) {
  return registry_.InsertThread(std::move(config), std::move(thread));
}

std::shared_ptr<utils::ThreadCentreConfig> RosCentre::GetConfig(const std::string& name) {
  return registry_.GetConfig(name);
}

std::shared_ptr<utils::ThreadCentre> RosCentre::GetThread(const std::string& name) {
  return registry_.GetThread(name);
}

std::set<std::string> RosCentre::GetNames() { return registry_.GetNames(); }

}  // namespace nuvexia
