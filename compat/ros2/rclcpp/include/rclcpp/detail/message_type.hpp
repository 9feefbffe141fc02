// The DDS type of one ROS message: plain CDR (little-endian encapsulation)
// through the message's generated serialiser. The middleware asks for the
// size of a sample before it serialises it: types whose support computes
// serialized_size() are serialised straight into the DDS payload; others are
// serialised beforehand into a per-thread buffer that is then copied.
// Readers deserialise into the message.
//
// Part of the library's inside (it names Fast DDS types): node code reaches
// it through the endpoints only, never through the public headers.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>

#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/rtps/common/SerializedPayload.h>

#include "rclcpp/detail/message_ops.hpp"

namespace rclcpp::detail {

struct SerializedMessageView {
  const char* data = nullptr;
  uint32_t length = 0;
};

// What a writer hands to the middleware: the message itself with its exact
// serialised length (encapsulation included), or bytes already serialised.
// An exception of the serialiser (e.g. a bound exceeded) is kept in `error`
// for the writer to rethrow once the middleware has returned.
struct OutgoingSample {
  const void* message = nullptr;
  SerializedMessageView bytes;
  uint32_t length = 0;
  std::exception_ptr error;
};

constexpr uint32_t kEncapsulationBytes = 4;

// Serialised length of `msg` with its encapsulation header; 0 when it does
// not fit a DDS payload. Needs ops.serialized_size.
uint32_t serialized_length(const MessageOps& ops, const void* msg);

// Serialises `msg` with its encapsulation header into `data` (room for
// `capacity` bytes), zeroing the alignment padding first, as a reused payload
// may hold an earlier message. Returns the length written, 0 when it does not
// fit; the serialiser's own exceptions (e.g. a bound exceeded) pass through.
uint32_t serialize_into(const MessageOps& ops, char* data, uint32_t capacity, const void* msg);

// Serialises `msg` with its encapsulation header into a buffer that belongs
// to the calling thread and stays valid until its next call. CDR skips the
// alignment padding without writing it, so the buffer is kept zeroed: the
// padding goes out as zeros rather than as leftovers of earlier messages.
SerializedMessageView serialize_to_thread_buffer(const MessageOps& ops, const void* msg);

// Reads one message from CDR bytes; false on malformed input.
bool deserialize_from_bytes(const MessageOps& ops, const char* data, uint32_t length, void* out);

template <class MsgT>
uint32_t serialized_length(const MsgT& msg) {
  return serialized_length(message_ops<MsgT>(), &msg);
}
template <class MsgT>
uint32_t serialize_into(char* data, uint32_t capacity, const MsgT& msg) {
  return serialize_into(message_ops<MsgT>(), data, capacity, &msg);
}
template <class MsgT>
SerializedMessageView serialize_to_thread_buffer(const MsgT& msg) {
  return serialize_to_thread_buffer(message_ops<MsgT>(), &msg);
}
template <class MsgT>
bool deserialize_from_bytes(const char* data, uint32_t length, MsgT& out) {
  return deserialize_from_bytes(message_ops<MsgT>(), data, length, &out);
}

// One DDS type for every message: the message's own functions come as its
// MessageOps. Samples written are OutgoingSamples; samples read are messages.
class ErasedMessageType : public eprosima::fastdds::dds::TopicDataType {
 public:
  explicit ErasedMessageType(const MessageOps& ops);

  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override;
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override;
  std::function<uint32_t()> getSerializedSizeProvider(void* data) override;
  void* createData() override;
  void deleteData(void* data) override;
  bool getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) override;

 private:
  const MessageOps& ops_;
};

template <class MsgT>
class MessageDataType : public ErasedMessageType {
 public:
  MessageDataType() : ErasedMessageType(message_ops<MsgT>()) {}
};

}  // namespace rclcpp::detail
