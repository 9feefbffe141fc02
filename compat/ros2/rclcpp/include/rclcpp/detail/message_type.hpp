// The DDS type of one ROS message: plain CDR (little-endian encapsulation)
// through the message's generated serialiser. The middleware asks for the
// size of a sample before it serialises it: types whose support computes
// serialized_size() are serialised straight into the DDS payload; others are
// serialised beforehand into a per-thread buffer that is then copied.
// Readers deserialise into the message.
#pragma once
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastcdr/exceptions/NotEnoughMemoryException.h>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/rtps/common/SerializedPayload.h>

#include "rosidl_runtime_cpp/type_support.hpp"

namespace rclcpp::detail {

struct SerializedMessageView {
  const char* data = nullptr;
  uint32_t length = 0;
};

// True when the generated support of MsgT offers serialized_size().
template <class MsgT, class = void>
struct has_serialized_size : std::false_type {};
template <class MsgT>
struct has_serialized_size<
    MsgT, std::void_t<decltype(rosidl_runtime_cpp::MessageTypeSupport<MsgT>::serialized_size(
              std::declval<const MsgT&>(), size_t{0}, static_cast<char*>(nullptr)))>>
    : std::true_type {};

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
// not fit a DDS payload.
template <class MsgT>
uint32_t serialized_length(const MsgT& msg) {
  const size_t n = kEncapsulationBytes +
                   rosidl_runtime_cpp::MessageTypeSupport<MsgT>::serialized_size(msg, 0, nullptr);
  return n > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(n);
}

// Serialises `msg` with its encapsulation header into `data` (room for
// `capacity` bytes), zeroing the alignment padding first, as a reused payload
// may hold an earlier message. Returns the length written, 0 when it does not
// fit; the serialiser's own exceptions (e.g. a bound exceeded) pass through.
template <class MsgT>
uint32_t serialize_into(char* data, uint32_t capacity, const MsgT& msg) {
  using Support = rosidl_runtime_cpp::MessageTypeSupport<MsgT>;
  if (capacity < kEncapsulationBytes ||
      Support::serialized_size(msg, 0, nullptr) > capacity - kEncapsulationBytes) {
    return 0;
  }
  Support::serialized_size(msg, 0, data + kEncapsulationBytes);
  eprosima::fastcdr::FastBuffer fb(data, capacity);
  eprosima::fastcdr::Cdr cdr(fb, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
                             eprosima::fastcdr::Cdr::DDS_CDR);
  cdr.serialize_encapsulation();
  Support::serialize(cdr, msg);
  return static_cast<uint32_t>(cdr.getSerializedDataLength());
}

// Serialises `msg` with its encapsulation header into a buffer that belongs
// to the calling thread and stays valid until its next call. CDR skips the
// alignment padding without writing it, so the buffer is kept zeroed: the
// padding goes out as zeros rather than as leftovers of earlier messages.
template <class MsgT>
SerializedMessageView serialize_to_thread_buffer(const MsgT& msg) {
  thread_local std::vector<char> buffer(4096, 0);
  thread_local size_t dirty = 0;
  std::memset(buffer.data(), 0, dirty);
  for (;;) {
    eprosima::fastcdr::FastBuffer fb(buffer.data(), buffer.size());
    eprosima::fastcdr::Cdr cdr(fb, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
                               eprosima::fastcdr::Cdr::DDS_CDR);
    try {
      cdr.serialize_encapsulation();
      rosidl_runtime_cpp::MessageTypeSupport<MsgT>::serialize(cdr, msg);
    } catch (const eprosima::fastcdr::exception::NotEnoughMemoryException&) {
      // Grow (zero-filled) and start again.
      std::memset(buffer.data(), 0, buffer.size());
      buffer.resize(buffer.size() * 2, 0);
      continue;
    }
    dirty = cdr.getSerializedDataLength();
    return SerializedMessageView{buffer.data(), static_cast<uint32_t>(dirty)};
  }
}

// Reads one message from CDR bytes; false on malformed input.
template <class MsgT>
bool deserialize_from_bytes(const char* data, uint32_t length, MsgT& out) {
  try {
    eprosima::fastcdr::FastBuffer buffer(const_cast<char*>(data), length);
    eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
                               eprosima::fastcdr::Cdr::DDS_CDR);
    cdr.read_encapsulation();
    rosidl_runtime_cpp::MessageTypeSupport<MsgT>::deserialize(cdr, out);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

template <class MsgT>
class MessageDataType : public eprosima::fastdds::dds::TopicDataType {
 public:
  MessageDataType() {
    setName(rosidl_runtime_cpp::MessageTypeSupport<MsgT>::dds_type_name());
    // Unbounded types: a small initial payload that grows on demand.
    m_typeSize = 512;
    m_isGetKeyDefined = false;
  }

  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override {
    auto* sample = static_cast<OutgoingSample*>(data);
    if (payload->max_size < sample->length) {
      return false;
    }
    if (sample->message) {
      if constexpr (has_serialized_size<MsgT>::value) {
        uint32_t n = 0;
        try {
          n = serialize_into(reinterpret_cast<char*>(payload->data), sample->length,
                             *static_cast<const MsgT*>(sample->message));
        } catch (...) {
          // Never let it unwind through the middleware.
          sample->error = std::current_exception();
          return false;
        }
        if (n == 0) return false;
        payload->length = n;
      } else {
        return false;
      }
    } else {
      std::memcpy(payload->data, sample->bytes.data, sample->bytes.length);
      payload->length = sample->bytes.length;
    }
    payload->encapsulation = CDR_LE;
    return true;
  }

  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override {
    return deserialize_from_bytes(reinterpret_cast<const char*>(payload->data), payload->length,
                                  *static_cast<MsgT*>(data));
  }

  std::function<uint32_t()> getSerializedSizeProvider(void* data) override {
    const auto* sample = static_cast<const OutgoingSample*>(data);
    return [length = sample->length]() { return length; };
  }

  void* createData() override { return new MsgT(); }
  void deleteData(void* data) override { delete static_cast<MsgT*>(data); }
  bool getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) override { return false; }
};

}  // namespace rclcpp::detail
