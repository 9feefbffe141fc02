// What a decoder writes to its standard error about one picture (libpng's
// and libjpeg's warnings, OpenCV's messages), cut to a few lines for the
// log: a file can make libpng warn once per chunk.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nuvexia::perception {

inline constexpr std::size_t kMaxDecoderWarningLines = 3;
inline constexpr std::size_t kMaxDecoderWarningLineBytes = 200;

class DecoderWarnings {
 public:
  // Bytes as they come; lines past the first few are counted, not kept.
  void Add(const char* bytes, std::size_t size);
  // The kept lines (a last line without its end included), printable
  // characters only, each cut to kMaxDecoderWarningLineBytes.
  std::vector<std::string> Lines() const;
  // Bytes not kept.
  std::size_t dropped_bytes() const { return dropped_bytes_; }
  // The last line written, kept or not (a decoder's error comes last), in
  // the same form; empty when nothing was written.
  std::string LastLine() const { return tail_.empty() ? last_ : tail_; }

 private:
  std::vector<std::string> lines_;
  std::string partial_;
  std::size_t dropped_bytes_ = 0;
  std::string last_;  // the last whole line
  std::string tail_;  // what came after it
};

}  // namespace nuvexia::perception
