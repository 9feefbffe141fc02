// Reading a file named by a request only when it lies under one of the data
// roots, decided on the file actually opened: the open itself cannot leave
// the root, whatever links are swapped in along the path meanwhile.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace nuvexia::perception {

// True when `path` (relative to the working directory) lies, symlinks
// resolved, strictly under one of the canonical roots.
bool PathUnderRoots(const std::string& path, const std::vector<std::string>& roots);

enum class BelowRootOpen {
  kKernel,  // openat2 RESOLVE_IN_ROOT, or the walk where the kernel lacks it
  kWalk,    // one component at a time, no link followed
};

// Opens `relative` (no "." or ".." parts) below the folder `root_fd` with
// `flags`; -1 with errno on failure. Links met on the way resolve inside the
// root (kernel) or fail the open (walk). A hard link below the root is
// below the root.
int OpenBelowRoot(int root_fd, const std::filesystem::path& relative, int flags,
                  BelowRootOpen how = BelowRootOpen::kKernel);

enum class RootFileRead { kRead, kNotAllowed, kUnreadable, kTooLarge };

// Reads the regular file `path` of at most `limit` bytes when it lies under
// one of `roots` (kNotAllowed otherwise). The file is opened below the
// root's folder, never by its path text again, without blocking on a FIFO
// or taking a terminal.
RootFileRead ReadFileUnderRoots(const std::string& path, const std::vector<std::string>& roots,
                                std::size_t limit, std::vector<unsigned char>& bytes,
                                BelowRootOpen how = BelowRootOpen::kKernel);

}  // namespace nuvexia::perception
