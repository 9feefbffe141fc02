// Conversions between DDS sample identities and ROS request ids.
//
// Part of the library's inside (it names Fast DDS types).
#pragma once
#include <cstring>

#include <fastdds/rtps/common/Guid.h>
#include <fastdds/rtps/common/SampleIdentity.h>
#include <fastdds/rtps/common/SequenceNumber.h>

#include "rmw/types.h"

namespace rclcpp::detail {

// In unsigned arithmetic: the unknown sequence number (high -1) of samples
// that answer nothing must convert without a shift of a negative value.
inline int64_t to_int64(const eprosima::fastrtps::rtps::SequenceNumber_t& sn) {
  const uint64_t high = static_cast<uint32_t>(sn.high);
  return static_cast<int64_t>((high << 32) | static_cast<uint64_t>(sn.low));
}

inline eprosima::fastrtps::rtps::SequenceNumber_t to_sequence_number(int64_t v) {
  eprosima::fastrtps::rtps::SequenceNumber_t sn;
  sn.high = static_cast<int32_t>(v >> 32);
  sn.low = static_cast<uint32_t>(v & 0xffffffffLL);
  return sn;
}

inline void guid_to_bytes(const eprosima::fastrtps::rtps::GUID_t& guid, int8_t out[16]) {
  std::memcpy(out, guid.guidPrefix.value, 12);
  std::memcpy(out + 12, guid.entityId.value, 4);
}

inline eprosima::fastrtps::rtps::GUID_t guid_from_bytes(const int8_t in[16]) {
  eprosima::fastrtps::rtps::GUID_t guid;
  std::memcpy(guid.guidPrefix.value, in, 12);
  std::memcpy(guid.entityId.value, in + 12, 4);
  return guid;
}

}  // namespace rclcpp::detail
