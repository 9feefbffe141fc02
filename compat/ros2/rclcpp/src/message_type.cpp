#include "rclcpp/detail/message_type.hpp"

#include <cstring>
#include <limits>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastcdr/exceptions/NotEnoughMemoryException.h>

namespace rclcpp::detail {

uint32_t serialized_length(const MessageOps& ops, const void* msg) {
  const size_t n = kEncapsulationBytes + ops.serialized_size(msg, 0, nullptr);
  return n > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(n);
}

uint32_t serialize_into(const MessageOps& ops, char* data, uint32_t capacity, const void* msg) {
  if (capacity < kEncapsulationBytes ||
      ops.serialized_size(msg, 0, nullptr) > capacity - kEncapsulationBytes) {
    return 0;
  }
  ops.serialized_size(msg, 0, data + kEncapsulationBytes);
  eprosima::fastcdr::FastBuffer fb(data, capacity);
  eprosima::fastcdr::Cdr cdr(fb, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
                             eprosima::fastcdr::Cdr::DDS_CDR);
  cdr.serialize_encapsulation();
  ops.serialize(cdr, msg);
  return static_cast<uint32_t>(cdr.getSerializedDataLength());
}

SerializedMessageView serialize_to_thread_buffer(const MessageOps& ops, const void* msg) {
  thread_local std::vector<char> buffer(4096, 0);
  thread_local size_t dirty = 0;
  std::memset(buffer.data(), 0, dirty);
  for (;;) {
    eprosima::fastcdr::FastBuffer fb(buffer.data(), buffer.size());
    eprosima::fastcdr::Cdr cdr(fb, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
                               eprosima::fastcdr::Cdr::DDS_CDR);
    try {
      cdr.serialize_encapsulation();
      ops.serialize(cdr, msg);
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

bool deserialize_from_bytes(const MessageOps& ops, const char* data, uint32_t length, void* out) {
  try {
    eprosima::fastcdr::FastBuffer buffer(const_cast<char*>(data), length);
    eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
                               eprosima::fastcdr::Cdr::DDS_CDR);
    cdr.read_encapsulation();
    ops.deserialize(cdr, out);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

ErasedMessageType::ErasedMessageType(const MessageOps& ops) : ops_(ops) {
  setName(ops_.dds_type_name());
  // Unbounded types: a small initial payload that grows on demand.
  m_typeSize = 512;
  m_isGetKeyDefined = false;
}

bool ErasedMessageType::serialize(void* data,
                                  eprosima::fastrtps::rtps::SerializedPayload_t* payload) {
  auto* sample = static_cast<OutgoingSample*>(data);
  if (payload->max_size < sample->length) {
    return false;
  }
  if (sample->message) {
    if (!ops_.serialized_size) return false;
    uint32_t n = 0;
    try {
      n = serialize_into(ops_, reinterpret_cast<char*>(payload->data), sample->length,
                         sample->message);
    } catch (...) {
      // Never let it unwind through the middleware.
      sample->error = std::current_exception();
      return false;
    }
    if (n == 0) return false;
    payload->length = n;
  } else {
    std::memcpy(payload->data, sample->bytes.data, sample->bytes.length);
    payload->length = sample->bytes.length;
  }
  payload->encapsulation = CDR_LE;
  return true;
}

bool ErasedMessageType::deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload,
                                    void* data) {
  return deserialize_from_bytes(ops_, reinterpret_cast<const char*>(payload->data), payload->length,
                                data);
}

std::function<uint32_t()> ErasedMessageType::getSerializedSizeProvider(void* data) {
  const auto* sample = static_cast<const OutgoingSample*>(data);
  return [length = sample->length]() { return length; };
}

void* ErasedMessageType::createData() { return ops_.create(); }

void ErasedMessageType::deleteData(void* data) { ops_.destroy(data); }

bool ErasedMessageType::getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) {
  return false;
}

}  // namespace rclcpp::detail
