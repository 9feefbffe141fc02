// The DDS writer and reader behind publishers, subscriptions, services and
// clients. Not templates: the message type arrives as its MessageOps, and
// the middleware's entities live in the library's own sources.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rclcpp/detail/message_ops.hpp"
#include "rmw/qos_profiles.h"
#include "rmw/types.h"

namespace rclcpp::detail {

class DdsParticipant;

// What a reader reports with each sample: its identity, the identity it
// answers (requests and replies) and its time stamps.
struct SampleMeta {
  rmw_request_id_t sample_identity{};
  rmw_request_id_t related_sample_identity{};
  int64_t source_timestamp = 0;
  int64_t received_timestamp = 0;
};

class Writer {
 public:
  // A writer on `dds_topic` (created on first use with the type of `ops`).
  // With `track_readers` it follows which readers it has matched, so that a
  // reply can wait for the reader it is addressed to.
  Writer(std::shared_ptr<DdsParticipant> participant, const std::string& dds_topic,
         const MessageOps& ops, const rmw_qos_profile_t& qos, bool track_readers = false);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // False when the middleware refused the sample; the serialiser's own
  // exceptions (e.g. a bound exceeded) pass through.
  bool write(const void* message);
  // A request naming `reply_reader` as the addressee of its reply; the
  // sequence number it went out with goes to `sequence_number`.
  bool write_request(const void* message, const int8_t reply_reader[16], int64_t* sequence_number);
  // A reply to `request`. Waits briefly for the addressed reply reader to be
  // matched (needs `track_readers`).
  bool write_reply(const void* message, const rmw_request_id_t& request);

  size_t matched_readers() const;
  // True once every matched reader has acknowledged every sample written,
  // false when `timeout` passes first; a negative timeout waits without end.
  bool wait_for_acknowledgments(std::chrono::nanoseconds timeout) const;
  void guid(int8_t out[16]) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Reader {
 public:
  Reader(std::shared_ptr<DdsParticipant> participant, const std::string& dds_topic,
         const MessageOps& ops, const rmw_qos_profile_t& qos);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Takes the next valid sample into `out` (a message of the reader's
  // type); false when there is none. `meta` may be nullptr.
  bool take(void* out, SampleMeta* meta);
  bool has_unread() const;
  size_t matched_writers() const;
  void guid(int8_t out[16]) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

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

// Where the reply to a taken request goes: the client's reply reader when
// the request named it, else the writer that sent the request.
rmw_request_id_t reply_address(const SampleMeta& request);

// True when a taken reply answers a request of this client, whose request
// writer and reply reader are given.
bool is_reply_to(const SampleMeta& reply, const Writer& request_writer, const Reader& reply_reader);

}  // namespace rclcpp::detail
