// Serialises a message the way the client library puts it on the wire:
// CDR_LE encapsulation header, then the plain CDR body.
#pragma once

#include <cstdint>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>

#include "rosidl_runtime_cpp/type_support.hpp"

namespace cdr_test {

template <class T>
std::vector<uint8_t> to_wire(const T& msg, size_t capacity = 1 << 16) {
  std::vector<char> buf(capacity);
  eprosima::fastcdr::FastBuffer fb(buf.data(), buf.size());
  eprosima::fastcdr::Cdr cdr(fb, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
                             eprosima::fastcdr::Cdr::DDS_CDR);
  cdr.serialize_encapsulation();
  rosidl_runtime_cpp::MessageTypeSupport<T>::serialize(cdr, msg);
  return std::vector<uint8_t>(buf.begin(), buf.begin() + cdr.getSerializedDataLength());
}

template <class T>
T from_wire(std::vector<uint8_t> bytes) {
  eprosima::fastcdr::FastBuffer fb(reinterpret_cast<char*>(bytes.data()), bytes.size());
  eprosima::fastcdr::Cdr cdr(fb, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
                             eprosima::fastcdr::Cdr::DDS_CDR);
  cdr.read_encapsulation();
  T msg;
  rosidl_runtime_cpp::MessageTypeSupport<T>::deserialize(cdr, msg);
  return msg;
}

}  // namespace cdr_test
