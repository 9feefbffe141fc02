// An input stream over bytes already in memory, without copying them, for
// PCL's stream readers. Seeks and tellg work as on a file.
#pragma once

#include <istream>
#include <streambuf>
#include <string_view>

namespace nuvexia::perception::cloud_io {

class MemoryBuffer : public std::streambuf {
 public:
  explicit MemoryBuffer(std::string_view bytes) {
    // The get area is only read from: no member of std::streambuf writes to it.
    char* begin = const_cast<char*>(bytes.data());
    setg(begin, begin, begin + bytes.size());
  }

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override {
    const off_type size = egptr() - eback();
    off_type base = 0;
    if (dir == std::ios_base::cur) base = gptr() - eback();
    if (dir == std::ios_base::end) base = size;
    const off_type at = base + off;
    if ((which & std::ios_base::in) == 0 || at < 0 || at > size) return pos_type(off_type(-1));
    setg(eback(), eback() + at, egptr());
    return pos_type(at);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }
};

// The buffer is a base so that it is built before the stream that uses it.
class MemoryStream : private MemoryBuffer, public std::istream {
 public:
  explicit MemoryStream(std::string_view bytes)
      : MemoryBuffer(bytes), std::istream(static_cast<MemoryBuffer*>(this)) {}
};

}  // namespace nuvexia::perception::cloud_io
