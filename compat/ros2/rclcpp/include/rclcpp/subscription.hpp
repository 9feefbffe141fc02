#pragma once
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "rclcpp/detail/endpoints.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/detail/names.hpp"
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
                   const std::string& topic_name, const detail::MessageOps& ops, const QoS& qos)
      : topic_name_(topic_name),
        qos_(qos),
        reader_(std::move(participant), detail::topic_to_dds(topic_name), ops,
                qos.get_rmw_qos_profile()) {}
  SubscriptionBase(const SubscriptionBase&) = delete;
  SubscriptionBase& operator=(const SubscriptionBase&) = delete;

  const char* get_topic_name() const { return topic_name_.c_str(); }
  size_t get_publisher_count() const { return reader_.matched_writers(); }
  QoS get_actual_qos() const { return qos_; }
  bool is_ready() override { return reader_.has_unread(); }

 protected:
  // Takes the next valid sample into `out`; false when there is none.
  bool take_into(void* out, MessageInfo* info) {
    detail::SampleMeta meta;
    if (!reader_.take(out, &meta)) return false;
    if (info) {
      info->source_timestamp = meta.source_timestamp;
      info->received_timestamp = meta.received_timestamp;
    }
    return true;
  }

  std::string topic_name_;
  QoS qos_;
  detail::Reader reader_;
};

template <class MessageT, class AllocatorT = std::allocator<void>>
class Subscription : public SubscriptionBase {
 public:
  using SharedPtr = std::shared_ptr<Subscription>;
  using MessageSharedPtr = std::shared_ptr<MessageT>;
  using Callback = std::function<void(std::shared_ptr<MessageT>, const MessageInfo&)>;

  Subscription(std::shared_ptr<detail::DdsParticipant> participant, const std::string& topic_name,
               const QoS& qos, Callback callback)
      : SubscriptionBase(std::move(participant), topic_name, detail::message_ops<MessageT>(), qos),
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
