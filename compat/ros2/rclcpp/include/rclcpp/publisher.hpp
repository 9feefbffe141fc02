#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "rclcpp/detail/endpoints.hpp"
#include "rclcpp/detail/names.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp {

class PublisherBase {
 public:
  using SharedPtr = std::shared_ptr<PublisherBase>;
  PublisherBase(std::shared_ptr<detail::DdsParticipant> participant, const std::string& topic_name,
                const detail::MessageOps& ops, const QoS& qos)
      : topic_name_(topic_name),
        qos_(qos),
        writer_(std::move(participant), detail::topic_to_dds(topic_name), ops,
                qos.get_rmw_qos_profile()) {}
  virtual ~PublisherBase() = default;
  PublisherBase(const PublisherBase&) = delete;
  PublisherBase& operator=(const PublisherBase&) = delete;

  const char* get_topic_name() const { return topic_name_.c_str(); }
  size_t get_subscription_count() const { return writer_.matched_readers(); }
  QoS get_actual_qos() const { return qos_; }
  // True once every matched subscription has acknowledged every message
  // published; false when `timeout` passes first (negative: no end).
  template <typename DurationRepT = int64_t, typename DurationT = std::milli>
  bool wait_for_all_acked(std::chrono::duration<DurationRepT, DurationT> timeout =
                              std::chrono::duration<DurationRepT, DurationT>(-1)) const {
    return writer_.wait_for_acknowledgments(
        std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }

 protected:
  std::string topic_name_;
  QoS qos_;
  detail::Writer writer_;
};

template <class MessageT, class AllocatorT = std::allocator<void>>
class Publisher : public PublisherBase {
 public:
  using SharedPtr = std::shared_ptr<Publisher>;
  using ConstSharedPtr = std::shared_ptr<const Publisher>;

  Publisher(std::shared_ptr<detail::DdsParticipant> participant, const std::string& topic_name,
            const QoS& qos)
      : PublisherBase(std::move(participant), topic_name, detail::message_ops<MessageT>(), qos) {}

  void publish(const MessageT& msg) {
    if (!writer_.write(&msg)) {
      throw exceptions::RCLError(std::string("failed to publish message on '") + topic_name_ + "'");
    }
  }
  void publish(std::unique_ptr<MessageT> msg) { publish(*msg); }
};

}  // namespace rclcpp
