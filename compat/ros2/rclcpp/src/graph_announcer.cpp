#include "rclcpp/detail/graph_announcer.hpp"

#include <algorithm>
#include <cstring>

#include "rclcpp/detail/dds_participant.hpp"

namespace rclcpp::detail {

rmw_dds_common::msg::Gid GidOf(const eprosima::fastrtps::rtps::GUID_t& guid) {
  rmw_dds_common::msg::Gid gid;
  std::fill(gid.data.begin(), gid.data.end(), 0);
  std::memcpy(gid.data.data(), guid.guidPrefix.value, 12);
  std::memcpy(gid.data.data() + 12, guid.entityId.value, 4);
  return gid;
}

void GraphAnnouncer::add_node(const void* node_key, const std::string& node_namespace,
                              const std::string& node_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (nodes_.count(node_key) == 0) order_.push_back(node_key);
  nodes_[node_key] = NodeEntry{node_namespace, node_name, {}, {}};
  publish_locked();
}

void GraphAnnouncer::remove_node(const void* node_key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (nodes_.erase(node_key) == 0) return;
  order_.erase(std::remove(order_.begin(), order_.end(), node_key), order_.end());
  publish_locked();
}

void GraphAnnouncer::add_endpoint(const void* node_key, const Guid& guid, bool is_reader) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = nodes_.find(node_key);
  if (it == nodes_.end()) return;
  (is_reader ? it->second.readers : it->second.writers).push_back(guid);
  publish_locked();
}

void GraphAnnouncer::remove_endpoint(const Guid& guid) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool changed = false;
  for (auto& [key, node] : nodes_) {
    for (auto* list : {&node.readers, &node.writers}) {
      const auto end = std::remove(list->begin(), list->end(), guid);
      changed = changed || end != list->end();
      list->erase(end, list->end());
    }
  }
  if (changed) publish_locked();
}

void GraphAnnouncer::set_writer(eprosima::fastdds::dds::DataWriter* writer,
                                const Guid& participant_guid) {
  std::lock_guard<std::mutex> lock(mutex_);
  writer_ = writer;
  participant_guid_ = participant_guid;
  publish_locked();
}

rmw_dds_common::msg::ParticipantEntitiesInfo GraphAnnouncer::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return message_locked();
}

rmw_dds_common::msg::ParticipantEntitiesInfo GraphAnnouncer::message_locked() const {
  rmw_dds_common::msg::ParticipantEntitiesInfo info;
  info.gid = GidOf(participant_guid_);
  for (const void* key : order_) {
    const NodeEntry& node = nodes_.at(key);
    rmw_dds_common::msg::NodeEntitiesInfo entry;
    entry.node_namespace = node.node_namespace;
    entry.node_name = node.node_name;
    for (const auto& g : node.readers) entry.reader_gid_seq.push_back(GidOf(g));
    for (const auto& g : node.writers) entry.writer_gid_seq.push_back(GidOf(g));
    info.node_entities_info_seq.push_back(std::move(entry));
  }
  return info;
}

void GraphAnnouncer::publish_locked() {
  if (!writer_) return;
  // A failed write leaves the previous sample; the next change sends again.
  try {
    write_message(writer_, message_locked());
  } catch (const std::exception&) {
  }
}

}  // namespace rclcpp::detail
