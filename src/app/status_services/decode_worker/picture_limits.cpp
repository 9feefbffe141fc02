#include "picture_limits.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace nuvexia::perception::decode_worker {
namespace {

bool SetSoftLimit(int resource, rlim_t value) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? value : std::min(value, limit.rlim_max);
  return ::setrlimit(resource, &limit) == 0;
}

}  // namespace

bool ForbidCoreFiles() {
  const rlimit none{0, 0};
  return ::setrlimit(RLIMIT_CORE, &none) == 0;
}

bool ArmPictureLimits(double cpu_seconds, uint64_t address_space, std::string& error) {
  if (!SetSoftLimit(RLIMIT_AS, static_cast<rlim_t>(address_space))) {
    error = std::string("address-space limit refused: ") + std::strerror(errno);
    return false;
  }
  const double backstop = std::ceil(ProcessCpuSeconds() + cpu_seconds) + 1;
  if (!SetSoftLimit(RLIMIT_CPU, static_cast<rlim_t>(backstop))) {
    error = std::string("CPU limit refused: ") + std::strerror(errno);
    return false;
  }
  itimerval timer{};
  const double whole = std::floor(cpu_seconds);
  timer.it_value.tv_sec = static_cast<time_t>(whole);
  timer.it_value.tv_usec = static_cast<suseconds_t>((cpu_seconds - whole) * 1e6);
  if (timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0) timer.it_value.tv_usec = 1;
  if (::setitimer(ITIMER_PROF, &timer, nullptr) != 0) {
    error = std::string("CPU timer refused: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void DisarmPictureLimits() {
  const itimerval off{};
  ::setitimer(ITIMER_PROF, &off, nullptr);
  SetSoftLimit(RLIMIT_CPU, RLIM_INFINITY);
  SetSoftLimit(RLIMIT_AS, RLIM_INFINITY);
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
