#include "root_file_reader.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>

namespace nuvexia::perception {
namespace {

namespace fs = std::filesystem;

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct RootedPath {
  fs::path root;      // canonical
  fs::path relative;  // below it, normalised
};

std::optional<RootedPath> FindUnderRoots(const std::string& path,
                                         const std::vector<std::string>& roots) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return std::nullopt;
  for (const std::string& root : roots) {
    if (root.empty()) continue;
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) continue;
    const auto [root_end, target_rest] =
        std::mismatch(canonical_root.begin(), canonical_root.end(), target.begin(), target.end());
    if (root_end == canonical_root.end() && target_rest != target.end()) {
      return RootedPath{canonical_root, target.lexically_relative(canonical_root)};
    }
  }
  return std::nullopt;
}

// Each step opens one name below the folder reached so far without following
// a link, so a link swapped in anywhere fails the open.
int WalkBelowRoot(int root_fd, const fs::path& relative, int flags) {
  std::vector<std::string> parts;
  for (const fs::path& part : relative) parts.push_back(part.string());
  if (parts.empty()) {
    errno = ENOENT;
    return -1;
  }
  int dir = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
  for (std::size_t i = 0; dir >= 0 && i < parts.size(); ++i) {
    const std::string& name = parts[i];
    if (name.empty() || name == "." || name == ".." || name == "/") {
      ::close(dir);
      errno = EINVAL;
      return -1;
    }
    const bool last = i + 1 == parts.size();
    const int next =
        ::openat(dir, name.c_str(),
                 last ? flags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    ::close(dir);
    errno = saved;
    if (last) return next;
    dir = next;
  }
  return -1;
}

}  // namespace

bool PathUnderRoots(const std::string& path, const std::vector<std::string>& roots) {
  return FindUnderRoots(path, roots).has_value();
}

int OpenBelowRoot(int root_fd, const fs::path& relative, int flags, BelowRootOpen how) {
  if (how == BelowRootOpen::kKernel) {
    struct open_how open_how {};
    open_how.flags = static_cast<uint64_t>(flags);
    open_how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, root_fd, relative.c_str(), &open_how, sizeof(open_how));
    // Kernels before 5.6 lack the call; some seccomp filters refuse it.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  }
  return WalkBelowRoot(root_fd, relative, flags);
}

RootFileRead ReadFileUnderRoots(const std::string& path, const std::vector<std::string>& roots,
                                std::size_t limit, std::vector<unsigned char>& bytes,
                                BelowRootOpen how) {
  const auto rooted = FindUnderRoots(path, roots);
  if (!rooted) return RootFileRead::kNotAllowed;
  const FdCloser root{::open(rooted->root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (root.fd < 0) return RootFileRead::kUnreadable;
  const FdCloser file{
      OpenBelowRoot(root.fd, rooted->relative, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, how)};
  if (file.fd < 0) return RootFileRead::kUnreadable;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return RootFileRead::kUnreadable;
  if (static_cast<uint64_t>(info.st_size) > limit) return RootFileRead::kTooLarge;
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return RootFileRead::kUnreadable;
    done += static_cast<std::size_t>(n);
  }
  return RootFileRead::kRead;
}

}  // namespace nuvexia::perception
