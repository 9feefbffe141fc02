// A file read whole through one descriptor, so that every check and the parse
// see the same bytes even when the path is replaced meanwhile.
#pragma once

#include <cstdint>
#include <string>

namespace nuvexia::perception::cloud_io {

struct FileBytes {
  std::string bytes;  // the whole file
  std::string error;  // why it was not read, one line; empty when read
};

// The content of the regular file at `path`, read through one open of the
// path. Refused: a missing path, one that is not a regular file (directories,
// FIFOs, devices: none is read), an empty file and one of more than
// `max_bytes`.
FileBytes ReadFileOnce(const std::string& path, std::uint64_t max_bytes);

}  // namespace nuvexia::perception::cloud_io
