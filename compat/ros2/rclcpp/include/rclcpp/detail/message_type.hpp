// The DDS type of one ROS message: plain CDR (little-endian encapsulation)
// through the message's generated serialiser. Writers hand in a message that
// is already serialised (SerializedMessageView), so that the size is known
// before the middleware asks for it; readers deserialise into the message.
#pragma once
#include <cstring>
#include <exception>
#include <functional>
#include <string>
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
    const auto* view = static_cast<const SerializedMessageView*>(data);
    if (payload->max_size < view->length) {
      return false;
    }
    std::memcpy(payload->data, view->data, view->length);
    payload->length = view->length;
    payload->encapsulation = CDR_LE;
    return true;
  }

  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override {
    return deserialize_from_bytes(reinterpret_cast<const char*>(payload->data), payload->length,
                                  *static_cast<MsgT*>(data));
  }

  std::function<uint32_t()> getSerializedSizeProvider(void* data) override {
    const auto* view = static_cast<const SerializedMessageView*>(data);
    return [length = view->length]() { return length; };
  }

  void* createData() override { return new MsgT(); }
  void deleteData(void* data) override { delete static_cast<MsgT*>(data); }
  bool getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) override { return false; }
};

}  // namespace rclcpp::detail
