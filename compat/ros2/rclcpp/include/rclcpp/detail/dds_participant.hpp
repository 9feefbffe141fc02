// The DDS participant of one context with its publisher and subscriber, the
// topics and types registered on it, and the ROS-to-DDS QoS mapping.
//
// Part of the library's inside (it names Fast DDS types): node code reaches
// it through the endpoints only, never through the public headers.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/DataWriterListener.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/rtps/common/WriteParams.h>

#include "rclcpp/detail/endpoints.hpp"
#include "rclcpp/detail/graph_announcer.hpp"
#include "rclcpp/detail/message_type.hpp"
#include "rmw/qos_profiles.h"

namespace rclcpp::detail {

class AcknowledgedSampleSweeper;

class DdsParticipant {
 public:
  // Joins `domain_id`; with `localhost_only` all traffic stays on 127.0.0.1.
  DdsParticipant(uint32_t domain_id, bool localhost_only);
  ~DdsParticipant();
  DdsParticipant(const DdsParticipant&) = delete;
  DdsParticipant& operator=(const DdsParticipant&) = delete;

  eprosima::fastdds::dds::DomainParticipant* participant() const { return participant_; }
  uint32_t domain_id() const { return domain_id_; }

  // The topic of that name, created on first use. Throws when the name is
  // already in use with another type.
  eprosima::fastdds::dds::Topic* topic(
      const std::string& topic_name, const std::string& type_name,
      const std::function<eprosima::fastdds::dds::TopicDataType*()>& make_type);

  // The topic of that name for messages of `ops`.
  eprosima::fastdds::dds::Topic* topic_for(const std::string& topic_name, const MessageOps& ops);
  template <class MsgT>
  eprosima::fastdds::dds::Topic* topic_for(const std::string& topic_name) {
    return topic_for(topic_name, message_ops<MsgT>());
  }

  // Entities are deleted by the matching delete call (the owner's destructor).
  // A writer offers the QoS it is given. With `kept_write_mutex` (the
  // endpoints of nodes) a reliable VOLATILE one keeps its acknowledged
  // samples, still offering and being VOLATILE, until the participant's
  // sweeper drops them once every matched reader holds everything written;
  // *kept_write_mutex is then set, and its writes must hold it.
  eprosima::fastdds::dds::DataWriter* create_writer(
      eprosima::fastdds::dds::Topic* topic, const rmw_qos_profile_t& qos,
      eprosima::fastdds::dds::DataWriterListener* listener = nullptr,
      std::shared_ptr<std::mutex>* kept_write_mutex = nullptr);
  eprosima::fastdds::dds::DataReader* create_reader(eprosima::fastdds::dds::Topic* topic,
                                                    const rmw_qos_profile_t& qos);
  void delete_writer(eprosima::fastdds::dds::DataWriter* writer);
  void delete_reader(eprosima::fastdds::dds::DataReader* reader);

  using NodeScope = detail::NodeScope;
  GraphAnnouncer& graph() { return graph_; }

  // Writers and readers on a DDS topic, this process's and discovered ones.
  size_t count_writers(const std::string& dds_topic) const;
  size_t count_readers(const std::string& dds_topic) const;

 private:
  class DiscoveryListener;
  void track_endpoint(const std::string& dds_topic, const eprosima::fastrtps::rtps::GUID_t& guid,
                      bool is_reader, bool present);
  void create_graph_writer();

  uint32_t domain_id_;
  std::unique_ptr<DiscoveryListener> discovery_listener_;
  GraphAnnouncer graph_;
  mutable std::mutex endpoints_mutex_;
  std::map<std::string, std::set<eprosima::fastrtps::rtps::GUID_t>> topic_writers_;
  std::map<std::string, std::set<eprosima::fastrtps::rtps::GUID_t>> topic_readers_;
  eprosima::fastdds::dds::DomainParticipant* participant_ = nullptr;
  eprosima::fastdds::dds::Publisher* publisher_ = nullptr;
  eprosima::fastdds::dds::Subscriber* subscriber_ = nullptr;
  std::mutex mutex_;
  std::map<std::string, eprosima::fastdds::dds::Topic*> topics_;
  std::unique_ptr<AcknowledgedSampleSweeper> sweeper_;
};

// Writes one message; `params` (optional) carries request/reply identities.
bool write_message(eprosima::fastdds::dds::DataWriter* writer, const MessageOps& ops,
                   const void* msg, eprosima::fastrtps::rtps::WriteParams* params = nullptr);
template <class MsgT>
bool write_message(eprosima::fastdds::dds::DataWriter* writer, const MsgT& msg,
                   eprosima::fastrtps::rtps::WriteParams* params = nullptr) {
  return write_message(writer, message_ops<MsgT>(), &msg, params);
}

}  // namespace rclcpp::detail
