// Checks the generated serialisers use on untrusted payloads: sequence and
// string bounds, and sequence lengths that cannot fit the bytes left (so that
// a forged length never makes us allocate gigabytes before failing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/exceptions/BadParamException.h>
#include <fastcdr/exceptions/NotEnoughMemoryException.h>

namespace rosidl_runtime_cpp {

inline void check_bound(size_t size, size_t bound, const char* field) {
  if (size > bound) {
    throw eprosima::fastcdr::exception::BadParamException(
        (std::string("field '") + field + "' holds " + std::to_string(size) +
         " elements, more than its bound " + std::to_string(bound))
            .c_str());
  }
}

// Throws unless at least count * min_element_bytes bytes remain to be read.
inline void ensure_available(eprosima::fastcdr::Cdr& cdr, uint64_t count,
                             size_t min_element_bytes) {
  const uint64_t need = count * static_cast<uint64_t>(min_element_bytes);
  auto state = cdr.getState();
  const bool ok = need <= SIZE_MAX / 2 && cdr.jump(static_cast<size_t>(need));
  cdr.setState(state);
  if (!ok) {
    throw eprosima::fastcdr::exception::NotEnoughMemoryException(
        "sequence length exceeds the remaining payload");
  }
}

// Reads `count` bytes into `out` straight from the buffer (one copy, no
// zero-filling first); the caller has checked that they are there. Leaves the
// reader in the state an octet array read leaves it in, so the alignment of
// the next field is computed as before.
template <class ByteT>
inline void read_byte_sequence(eprosima::fastcdr::Cdr& cdr, std::vector<ByteT>& out,
                               uint32_t count) {
  static_assert(sizeof(ByteT) == 1, "octet sequences only");
  if (count == 0) {
    out.clear();
    return;
  }
  const auto* first = reinterpret_cast<const ByteT*>(cdr.getCurrentPosition());
  if (!cdr.jump(count - 1)) {
    throw eprosima::fastcdr::exception::NotEnoughMemoryException(
        "sequence length exceeds the remaining payload");
  }
  char last = 0;
  cdr.deserialize(last);
  out.assign(first, first + count);
}

}  // namespace rosidl_runtime_cpp
