#include "picture_limits.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace nuvexia::perception::decode_worker {
namespace {

// Never above a hard limit the worker was started under.
bool SetHardLimit(int resource, rlim_t value) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return false;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < value) value = limit.rlim_max;
  limit = rlimit{value, value};
  return ::setrlimit(resource, &limit) == 0;
}

}  // namespace

bool ForbidCoreFiles() { return SetHardLimit(RLIMIT_CORE, 0); }

bool SetLifeLimits(double cpu_seconds, uint64_t address_space, std::string& error) {
  if (!SetHardLimit(RLIMIT_AS, static_cast<rlim_t>(address_space))) {
    error = std::string("address-space limit refused: ") + std::strerror(errno);
    return false;
  }
  const double total = std::ceil(ProcessCpuSeconds() + cpu_seconds);
  if (!SetHardLimit(RLIMIT_CPU, static_cast<rlim_t>(total))) {
    error = std::string("CPU limit refused: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// PROT_NONE and unreserved: address space only, no memory. A mapping the
// limit leaves no room for is no mapping: the picture then has less.
AddressSpaceHeldBack::AddressSpaceHeldBack(uint64_t bytes) {
  if (bytes == 0) return;
  void* start =
      ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (start == MAP_FAILED) return;
  start_ = start;
  bytes_ = bytes;
}

AddressSpaceHeldBack::~AddressSpaceHeldBack() {
  if (start_ != nullptr) ::munmap(start_, bytes_);
}

double ProcessCpuSeconds() {
  timespec used{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) + used.tv_nsec / 1e9;
}

namespace {

int g_status_fd = -1;
int g_clear_refs_fd = -1;

}  // namespace

bool OpenProcessFiles() {
  if (g_status_fd < 0) g_status_fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (g_clear_refs_fd < 0) g_clear_refs_fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  return g_status_fd >= 0;
}

// Read with plain system calls: the status file is read while the address
// space is already limited. A process file read from its start again is
// made afresh.
int64_t StatusKb(const char* key) {
  if (g_status_fd < 0) return -1;
  char text[4096];
  const ssize_t n = ::pread(g_status_fd, text, sizeof(text) - 1, 0);
  if (n <= 0) return -1;
  text[n] = '\0';
  const std::size_t key_length = std::strlen(key);
  for (const char* line = text; *line != '\0';) {
    if (std::strncmp(line, key, key_length) == 0 && line[key_length] == ':') {
      return std::strtoll(line + key_length + 1, nullptr, 10);
    }
    const char* end = std::strchr(line, '\n');
    if (end == nullptr) break;
    line = end + 1;
  }
  return -1;
}

bool ResetPeakMemory() { return g_clear_refs_fd >= 0 && ::write(g_clear_refs_fd, "5", 1) == 1; }

}  // namespace nuvexia::perception::decode_worker
