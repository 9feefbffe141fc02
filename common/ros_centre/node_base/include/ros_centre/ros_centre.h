// Node base of the perception node: holds the ROS node, serves transform
// look-ups and broadcasts for the whole process under one lock (rebuilding the
// transform objects when the node's time runs backwards), publishes the
// heartbeat and keeps the registry of worker threads.
#pragma once

#include <Eigen/Geometry>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <quorvane_nuvexia_sys_msgs/msg/monitor.hpp>
#include <rclcpp/rclcpp.hpp>
#include <tf2_ros/buffer.h>
#include <tf2_ros/static_transform_broadcaster.h>
#include <tf2_ros/transform_broadcaster.h>
#include <tf2_ros/transform_listener.h>

#include "ros_centre/thread_registry.h"
#include "ros_centre/time_jump.h"

namespace nuvexia {

class __attribute__((visibility("default"))) RosCentre {
 public:
  explicit RosCentre(const std::shared_ptr<rclcpp::Node>& node);
  RosCentre(const RosCentre&) = delete;
  RosCentre& operator=(const RosCentre&) = delete;

  // The start-up chain: framework parameters, transform objects, clock-jump
  // callback, then ReadParam, InitBuffer, InitOthers, heartbeat, StartThread
  // and the registered workers. A failed step ends the process with status 255
  // after the log has been flushed; one that failed because SIGINT shut the
  // client library down throws StartupInterrupted instead (sigint_exit.h).
  void Init();

  // The transform that carries points of `source` into `target` at `time`
  // (0: latest), waiting at most `timeout` seconds. False (outputs untouched)
  // when it cannot be had.
  bool LookupTransform(const std::string& target, const std::string& source,
                       const rclcpp::Time& time, Eigen::Quaterniond& rotation,
                       Eigen::Vector3d& translation, double& stamp, double timeout);
  // Broadcasts one transform on "/tf", or latched on "/tf_static". Always true.
  bool SendTransform(const std::string& parent, const std::string& child, const rclcpp::Time& time,
                     const Eigen::Quaterniond& rotation, const Eigen::Vector3d& translation,
                     bool is_static);
  // Seconds since the epoch as system time; the fraction is truncated to ns.
  static rclcpp::Time TimeStampDoubleToTime(double seconds);

  // Worker registry (see ThreadRegistry).
  bool InsertThread(std::shared_ptr<utils::ThreadCentreConfig> config,
                    std::shared_ptr<utils::ThreadCentre> thread);
  std::shared_ptr<utils::ThreadCentreConfig> GetConfig(const std::string& name);
  std::shared_ptr<utils::ThreadCentre> GetThread(const std::string& name);
  std::set<std::string> GetNames();

  // How often the transform objects were rebuilt after a backward time jump.
  uint64_t TfResetCount() const { return tf_reset_count_.load(); }

 protected:
  // Never deleted through this type: the application object is a named object
  // of main, destroyed as itself.
  ~RosCentre();

  // The application's start-up operations, in this slot order.
  virtual bool InitBuffer() = 0;
  virtual bool ReadParam() = 0;
  virtual bool StartThread() = 0;
  virtual bool InitOthers() = 0;

  std::shared_ptr<rclcpp::Node> node_;

 private:
  void ReadFrameworkParams();
  void CreateTfObjects();
  void ResetTfObjectsLocked(const std::string& reason);
  void RegisterClockJumpCallback();
  void OnClockJump(const rcl_time_jump_t& jump);
  bool IsNeedReset(const double& stamp);
  void PollTimeJump(const double& stamp);
  void InitHeartBeatTimer();
  void HeartBeatTick();
  [[noreturn]] static void FailStartup(const char* step);

  rclcpp::Publisher<quorvane_nuvexia_sys_msgs::msg::Monitor>::SharedPtr heart_beat_pub_;
  rclcpp::TimerBase::SharedPtr heart_beat_timer_;
  quorvane_nuvexia_sys_msgs::msg::Monitor heart_beat_msg_;
  TimeJumpState time_jump_;  // last and previous stamp, first-sample flag
  std::mutex heart_beat_mutex_;
  std::mutex tf_mutex_;
  std::shared_ptr<tf2_ros::Buffer> tf_buffer_;
  std::shared_ptr<tf2_ros::TransformListener> tf_listener_;
  std::shared_ptr<tf2_ros::TransformBroadcaster> tf_broadcaster_;
  std::shared_ptr<tf2_ros::StaticTransformBroadcaster> tf_static_broadcaster_;
  bool tf_auto_reset_enable_ = false;
  double tf_auto_reset_backward_jump_sec_ = 0.5;
  double tf_buffer_cache_time_ = 10.0;
  std::atomic<uint64_t> tf_reset_count_{0};
  rclcpp::JumpHandler::SharedPtr jump_handler_;
  utils::ThreadRegistry registry_;
};

}  // namespace nuvexia
