#include "tf2_ros/transform_listener.h"

#include <chrono>
#include <cstdio>

#include "rclcpp/logging.hpp"
#include "tf2_ros/buffer.h"

namespace tf2_ros {

namespace {

std::shared_ptr<rclcpp::Node> makePrivateNode(const void* owner) {
  char name[64];
  std::snprintf(name, sizeof(name), "transform_listener_impl_%lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(owner)));
  // Its own node: the process's remapping arguments must not rename it.
  return std::make_shared<rclcpp::Node>(name, rclcpp::NodeOptions().use_global_arguments(false));
}

}  // namespace

TransformListener::TransformListener(tf2::BufferCore& buffer, bool spin_thread,
                                     const rclcpp::QoS& qos, const rclcpp::QoS& static_qos)
    : buffer_(buffer), logger_(rclcpp::get_logger("tf2_listener")) {
  private_node_ = makePrivateNode(this);
  init(*private_node_, spin_thread, qos, static_qos);
}

TransformListener::TransformListener(tf2::BufferCore& buffer, rclcpp::Node& node, bool spin_thread,
                                     const rclcpp::QoS& qos, const rclcpp::QoS& static_qos)
    : buffer_(buffer), logger_(node.get_logger()) {
  if (spin_thread) private_node_ = makePrivateNode(this);
  init(spin_thread ? *private_node_ : node, spin_thread, qos, static_qos);
}

void TransformListener::init(rclcpp::Node& node, bool spin_thread, const rclcpp::QoS& qos,
                             const rclcpp::QoS& static_qos) {
  subscription_ = node.create_subscription<tf2_msgs::msg::TFMessage>(
      "/tf", qos,
      [this](std::shared_ptr<const tf2_msgs::msg::TFMessage> msg) { onMessage(*msg, false); });
  static_subscription_ = node.create_subscription<tf2_msgs::msg::TFMessage>(
      "/tf_static", static_qos,
      [this](std::shared_ptr<const tf2_msgs::msg::TFMessage> msg) { onMessage(*msg, true); });
  if (spin_thread) {
    if (auto* ros_buffer = dynamic_cast<Buffer*>(&buffer_)) {
      ros_buffer->setUsingDedicatedThread(true);
    }
    executor_ = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
    executor_->add_node(private_node_);
    // The thread shares the executor so that it stays valid even if the
    // thread outlives the listener (see the destructor).
    spin_done_ = std::make_shared<std::atomic<bool>>(false);
    spin_thread_ = std::thread([executor = executor_, done = spin_done_] {
      executor->spin();
      done->store(true);
    });
  }
}

TransformListener::~TransformListener() {
  if (executor_) {
    executor_->cancel();
  }
  if (spin_thread_.joinable()) {
    if (spin_thread_.get_id() == std::this_thread::get_id()) {
      // Destroyed from one of its own callbacks: the thread ends by itself
      // once the cancelled executor returns.
      spin_thread_.detach();
    } else {
      // A cancel that lands before the thread has entered spin() is cleared
      // when spinning starts, so cancel again until the thread is done.
      while (!spin_done_->load()) {
        executor_->cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      spin_thread_.join();
    }
  }
  if (executor_) {
    executor_->remove_node(private_node_);
  }
}

void TransformListener::onMessage(const tf2_msgs::msg::TFMessage& message, bool is_static) {
  for (const auto& transform : message.transforms) {
    if (!buffer_.setTransform(transform, "Authority undetectable", is_static)) {
      RCLCPP_WARN(logger_,
                  "Ignoring transform from '%s' to '%s': malformed or older than the cache",
                  transform.header.frame_id.c_str(), transform.child_frame_id.c_str());
    }
  }
}

}  // namespace tf2_ros
