// Runs a piece of code in a forked child whose address space may grow by a
// bounded amount only, so a conversion that tries a huge allocation fails
// there instead of swapping the machine or passing unnoticed.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>

namespace ros2_test {

// Child exit codes.
constexpr int kChildRefused = 0;     // threw the expected exception
constexpr int kChildAccepted = 1;    // returned without throwing
constexpr int kChildOtherError = 2;  // threw something else

// Current virtual size of this process in bytes (0 when unknown).
inline std::uint64_t VirtualSizeBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Runs `work` in a child limited to its current address space plus
// `headroom_bytes`; returns the child's exit code, or -1 when it died of a
// signal (a crash or an aborting sanitizer). `work` returns kChild* codes.
inline int RunInMemoryLimitedChild(const std::function<int()>& work,
                                   std::uint64_t headroom_bytes = 512ull << 20) {
  const pid_t pid = fork();
  if (pid == 0) {
    const rlim_t limit = VirtualSizeBytes() + headroom_bytes;
    const rlimit rl{limit, limit};
    setrlimit(RLIMIT_AS, &rl);
    _exit(work());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `convert` must throw Exception; any other outcome is reported by code.
template <typename Exception>
int ExpectRefusedInChild(const std::function<void()>& convert) {
  return RunInMemoryLimitedChild([&] {
    try {
      convert();
      return kChildAccepted;
    } catch (const Exception&) {
      return kChildRefused;
    } catch (...) {
      return kChildOtherError;
    }
  });
}

}  // namespace ros2_test
