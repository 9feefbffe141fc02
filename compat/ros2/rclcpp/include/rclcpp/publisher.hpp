#pragma once
#include <memory>
#include <string>

#include "rclcpp/detail/dds_participant.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp {

class PublisherBase {
 public:
  using SharedPtr = std::shared_ptr<PublisherBase>;
  PublisherBase(std::shared_ptr<detail::DdsParticipant> participant, const std::string& topic_name,
                eprosima::fastdds::dds::Topic* topic, const QoS& qos)
      : participant_(std::move(participant)), topic_name_(topic_name), qos_(qos) {
    writer_ = participant_->create_writer(topic, qos.get_rmw_qos_profile());
  }
  virtual ~PublisherBase() { participant_->delete_writer(writer_); }
  PublisherBase(const PublisherBase&) = delete;
  PublisherBase& operator=(const PublisherBase&) = delete;

  const char* get_topic_name() const { return topic_name_.c_str(); }
  size_t get_subscription_count() const {
    eprosima::fastdds::dds::PublicationMatchedStatus status;
    writer_->get_publication_matched_status(status);
    return static_cast<size_t>(status.current_count);
  }
  QoS get_actual_qos() const { return qos_; }

 protected:
  std::shared_ptr<detail::DdsParticipant> participant_;
  std::string topic_name_;
  QoS qos_;
  eprosima::fastdds::dds::DataWriter* writer_ = nullptr;
};

template <class MessageT, class AllocatorT = std::allocator<void>>
class Publisher : public PublisherBase {
 public:
  using SharedPtr = std::shared_ptr<Publisher>;
  using ConstSharedPtr = std::shared_ptr<const Publisher>;

  using PublisherBase::PublisherBase;

  void publish(const MessageT& msg) {
    if (!detail::write_message(writer_, msg)) {
      throw exceptions::RCLError(std::string("failed to publish message on '") + topic_name_ + "'");
    }
  }
  void publish(std::unique_ptr<MessageT> msg) { publish(*msg); }
};

}  // namespace rclcpp
