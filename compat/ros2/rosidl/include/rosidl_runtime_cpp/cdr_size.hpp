// Helpers of the generated serialized_size(): the exact number of bytes the
// generated serialiser will write, known before writing, so that a writer can
// serialise straight into a payload of the right size.
//
// Offsets count from the CDR alignment origin (the byte after the
// encapsulation header). CDR skips alignment padding without writing it; when
// `clear_padding` points at the origin of the destination buffer, the padding
// bytes are zeroed on the way, so a reused buffer never sends leftovers of an
// earlier message in its gaps.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace rosidl_runtime_cpp {

// Offset after aligning `offset` to `size` (1, 2, 4 or 8) as CDR does.
inline size_t cdr_align(size_t offset, size_t size, char* clear_padding) {
  const size_t pad = (size - offset % size) & (size - 1);
  if (pad != 0 && clear_padding != nullptr) {
    std::memset(clear_padding + offset, 0, pad);
  }
  return offset + pad;
}

// A string goes out as its length (with the terminator) and the characters up
// to the first NUL, as fastcdr writes it.
inline size_t cdr_string_end(const std::string& s, size_t offset, char* clear_padding) {
  return cdr_align(offset, 4, clear_padding) + 4 + std::char_traits<char>::length(s.c_str()) + 1;
}

}  // namespace rosidl_runtime_cpp
