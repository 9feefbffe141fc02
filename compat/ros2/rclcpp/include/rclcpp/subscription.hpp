#pragma once
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include <fastdds/dds/subscriber/SampleInfo.hpp>

#include "rclcpp/detail/dds_participant.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp {

class MessageInfo {
 public:
  int64_t source_timestamp = 0;
  int64_t received_timestamp = 0;
};

class SubscriptionBase : public detail::Executable {
 public:
  using SharedPtr = std::shared_ptr<SubscriptionBase>;
  SubscriptionBase(std::shared_ptr<detail::DdsParticipant> participant,
                   const std::string& topic_name, eprosima::fastdds::dds::Topic* topic,
                   const QoS& qos)
      : participant_(std::move(participant)), topic_name_(topic_name), qos_(qos) {
    reader_ = participant_->create_reader(topic, qos.get_rmw_qos_profile());
  }
  ~SubscriptionBase() override { participant_->delete_reader(reader_); }
  SubscriptionBase(const SubscriptionBase&) = delete;
  SubscriptionBase& operator=(const SubscriptionBase&) = delete;

  const char* get_topic_name() const { return topic_name_.c_str(); }
  size_t get_publisher_count() const {
    eprosima::fastdds::dds::SubscriptionMatchedStatus status;
    reader_->get_subscription_matched_status(status);
    return static_cast<size_t>(status.current_count);
  }
  QoS get_actual_qos() const { return qos_; }
  bool is_ready() override { return reader_->get_unread_count() > 0; }

 protected:
  // Takes the next valid sample into `out`; false when there is none.
  bool take_into(void* out, MessageInfo* info) {
    eprosima::fastdds::dds::SampleInfo sample_info;
    // Skip samples that carry no data (lifecycle notices) or do not decode.
    for (int attempts = 0; attempts < 64; ++attempts) {
      const auto rc = reader_->take_next_sample(out, &sample_info);
      if (rc == ReturnCode_t::RETCODE_NO_DATA) return false;
      if (rc == ReturnCode_t::RETCODE_OK && sample_info.valid_data) {
        if (info) {
          info->source_timestamp = sample_info.source_timestamp.to_ns();
          info->received_timestamp = sample_info.reception_timestamp.to_ns();
        }
        return true;
      }
    }
    return false;
  }

  std::shared_ptr<detail::DdsParticipant> participant_;
  std::string topic_name_;
  QoS qos_;
  eprosima::fastdds::dds::DataReader* reader_ = nullptr;
};

template <class MessageT, class AllocatorT = std::allocator<void>>
class Subscription : public SubscriptionBase {
 public:
  using SharedPtr = std::shared_ptr<Subscription>;
  using MessageSharedPtr = std::shared_ptr<MessageT>;
  using Callback = std::function<void(std::shared_ptr<MessageT>, const MessageInfo&)>;

  Subscription(std::shared_ptr<detail::DdsParticipant> participant, const std::string& topic_name,
               eprosima::fastdds::dds::Topic* topic, const QoS& qos, Callback callback)
      : SubscriptionBase(std::move(participant), topic_name, topic, qos),
        callback_(std::move(callback)) {}

  // Takes the next message without calling the callback.
  bool take(MessageT& message_out, MessageInfo& message_info_out) {
    return take_into(&message_out, &message_info_out);
  }

  bool execute() override {
    auto msg = std::make_shared<MessageT>();
    MessageInfo info;
    if (!take_into(msg.get(), &info)) return false;
    if (callback_) callback_(std::move(msg), info);
    return true;
  }

  // Adapts the usual callback signatures: (shared_ptr<const M>),
  // (shared_ptr<M>), (const shared_ptr<...>&), (unique_ptr<M>), (const M&),
  // each optionally followed by const MessageInfo&.
  template <class CallbackT>
  static Callback adapt(CallbackT&& cb) {
    using F = std::decay_t<CallbackT>;
    return [f = F(std::forward<CallbackT>(cb))](std::shared_ptr<MessageT> msg,
                                                const MessageInfo& info) mutable {
      if constexpr (std::is_invocable_v<F&, std::shared_ptr<MessageT>, const MessageInfo&>) {
        f(std::move(msg), info);
      } else if constexpr (std::is_invocable_v<F&, std::shared_ptr<MessageT>>) {
        f(std::move(msg));
      } else if constexpr (std::is_invocable_v<F&, std::unique_ptr<MessageT>>) {
        f(std::make_unique<MessageT>(std::move(*msg)));
      } else if constexpr (std::is_invocable_v<F&, const MessageT&, const MessageInfo&>) {
        f(*msg, info);
      } else if constexpr (std::is_invocable_v<F&, const MessageT&>) {
        f(*msg);
      } else {
        static_assert(std::is_invocable_v<F&, const MessageT&>,
                      "unsupported subscription callback signature");
      }
    };
  }

 private:
  Callback callback_;
};

}  // namespace rclcpp
