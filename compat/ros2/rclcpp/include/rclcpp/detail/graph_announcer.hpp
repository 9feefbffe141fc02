// What graph tools need to name this process's nodes: the participant's
// nodes with the GUIDs of their readers and writers, published on
// "ros_discovery_info" (reliable, transient local, depth 1) as ROS 2 Humble
// participants publish them. Every change republishes the whole set.
//
// Part of the library's inside (it names Fast DDS types).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/rtps/common/Guid.h>

#include "rmw_dds_common/msg/participant_entities_info.hpp"

namespace rclcpp::detail {

class DdsParticipant;

class GraphAnnouncer {
 public:
  using Guid = eprosima::fastrtps::rtps::GUID_t;

  // `node_key` identifies one node for its lifetime.
  void add_node(const void* node_key, const std::string& node_namespace,
                const std::string& node_name);
  void remove_node(const void* node_key);
  void add_endpoint(const void* node_key, const Guid& guid, bool is_reader);
  void remove_endpoint(const Guid& guid);

  // Starts publishing through `writer` (created by the participant).
  void set_writer(eprosima::fastdds::dds::DataWriter* writer, const Guid& participant_guid);

  // The message as it is published now.
  rmw_dds_common::msg::ParticipantEntitiesInfo current() const;

 private:
  struct NodeEntry {
    std::string node_namespace;
    std::string node_name;
    std::vector<Guid> readers;
    std::vector<Guid> writers;
  };
  rmw_dds_common::msg::ParticipantEntitiesInfo message_locked() const;
  void publish_locked();

  mutable std::mutex mutex_;
  eprosima::fastdds::dds::DataWriter* writer_ = nullptr;
  Guid participant_guid_;
  std::vector<const void*> order_;  // nodes in creation order
  std::map<const void*, NodeEntry> nodes_;
};

// A Gid as rmw_fastrtps fills it: the 16 GUID bytes, zero padded.
rmw_dds_common::msg::Gid GidOf(const eprosima::fastrtps::rtps::GUID_t& guid);

}  // namespace rclcpp::detail
