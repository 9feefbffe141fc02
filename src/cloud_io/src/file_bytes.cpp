#include "file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace nuvexia::perception::cloud_io {

namespace {

class ClosedOnExit {
 public:
  explicit ClosedOnExit(int fd) : fd_(fd) {}
  ~ClosedOnExit() { ::close(fd_); }
  ClosedOnExit(const ClosedOnExit&) = delete;
  ClosedOnExit& operator=(const ClosedOnExit&) = delete;

 private:
  int fd_;
};

std::string ErrnoText() { return std::system_category().message(errno); }

// Reads until `out` is full or the file ends (a file cut meanwhile is read
// as far as it goes); empty when read.
std::string ReadAll(int fd, std::string& out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "cannot read the file: " + ErrnoText();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return "";
}

}  // namespace

FileBytes ReadFileOnce(const std::string& path, std::uint64_t max_bytes) {
  FileBytes r;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; reads of
  // a regular file ignore it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    r.error = errno == ENOENT || errno == ENOTDIR ? "no such file"
                                                  : "cannot open the file: " + ErrnoText();
    return r;
  }
  const ClosedOnExit closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    r.error = "cannot look at the file: " + ErrnoText();
  } else if (!S_ISREG(st.st_mode)) {
    r.error = "not a regular file";
  } else if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    r.error = "file of " + std::to_string(st.st_size) + " bytes, more than the " +
              std::to_string(max_bytes) + " a cloud file may take";
  } else {
    r.bytes.resize(static_cast<std::size_t>(st.st_size));
    r.error = ReadAll(fd, r.bytes);
    if (r.error.empty() && r.bytes.empty()) r.error = "empty file (0 bytes)";
  }
  if (!r.error.empty()) r.bytes.clear();
  return r;
}

}  // namespace nuvexia::perception::cloud_io
