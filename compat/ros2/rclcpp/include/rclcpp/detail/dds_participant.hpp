// The DDS participant of one context with its publisher and subscriber, the
// topics and types registered on it, and the ROS-to-DDS QoS mapping.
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

#include "rclcpp/detail/graph_announcer.hpp"
#include "rclcpp/detail/message_type.hpp"
#include "rmw/qos_profiles.h"

namespace rclcpp::detail {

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

  template <class MsgT>
  eprosima::fastdds::dds::Topic* topic_for(const std::string& topic_name) {
    return topic(topic_name, rosidl_runtime_cpp::MessageTypeSupport<MsgT>::dds_type_name(),
                 [] { return new MessageDataType<MsgT>(); });
  }

  // Entities are deleted by the matching delete call (the owner's destructor).
  eprosima::fastdds::dds::DataWriter* create_writer(
      eprosima::fastdds::dds::Topic* topic, const rmw_qos_profile_t& qos,
      eprosima::fastdds::dds::DataWriterListener* listener = nullptr);
  eprosima::fastdds::dds::DataReader* create_reader(eprosima::fastdds::dds::Topic* topic,
                                                    const rmw_qos_profile_t& qos);
  void delete_writer(eprosima::fastdds::dds::DataWriter* writer);
  void delete_reader(eprosima::fastdds::dds::DataReader* reader);

  // While one lives on a thread, the readers and writers that thread
  // creates belong to that node in "ros_discovery_info".
  class NodeScope {
   public:
    explicit NodeScope(const void* node_key);
    ~NodeScope();
    NodeScope(const NodeScope&) = delete;
    NodeScope& operator=(const NodeScope&) = delete;

   private:
    const void* previous_;
  };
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
};

// Writes one message; `params` (optional) carries request/reply identities.
template <class MsgT>
bool write_message(eprosima::fastdds::dds::DataWriter* writer, const MsgT& msg,
                   eprosima::fastrtps::rtps::WriteParams* params = nullptr) {
  OutgoingSample sample;
  if constexpr (has_serialized_size<MsgT>::value) {
    sample.message = &msg;
    sample.length = serialized_length(msg);
    if (sample.length == 0) return false;
  } else {
    sample.bytes = serialize_to_thread_buffer(msg);
    sample.length = sample.bytes.length;
  }
  const bool ok = params ? writer->write(&sample, *params) : writer->write(&sample);
  if (!ok && sample.error) std::rethrow_exception(sample.error);
  return ok;
}

}  // namespace rclcpp::detail
