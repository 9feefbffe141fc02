#include "worker_sandbox.h"

#include <linux/capability.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>

namespace nuvexia::perception::decode_worker {
namespace {

std::string Failed(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// Empties the bounding set (possible only while CAP_SETPCAP is held, that
// is when the node runs with capabilities), the ambient set, and then the
// permitted, effective and inheritable sets.
bool DropCapabilities(std::string& error) {
  for (int cap = 0; ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap) {
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EPERM) {
      error = Failed("bounding capability not dropped", errno);
      return false;
    }
  }
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    error = Failed("ambient capabilities not cleared", errno);
    return false;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capset, &header, none) != 0) {
    error = Failed("capabilities not dropped", errno);
    return false;
  }
  return true;
}

// The calls decoding needs once the worker is up: memory (never executable
// memory), the shared buffers (mapped from descriptors the node sends and
// closed again), the job socket, writes to its standard error and to the
// process files it opened before (its memory figures), reading its limits
// (never changing them: they are set for its life before the filter), its
// clocks, and the ways a process ends (raising a signal at itself included,
// as abort() does). Names the running architecture lacks are left
// out (x86-64 and AArch64 differ in a few).
constexpr const char* kAllowed[] = {
    "brk",         "munmap",       "mremap",         "madvise",      "futex",
    "sched_yield", "close",        "fstat",          "newfstatat",   "read",
    "pread64",     "write",        "writev",         "lseek",        "getrlimit",
    "getitimer",   "getrusage",    "clock_gettime",  "clock_getres", "gettimeofday",
    "time",        "rt_sigreturn", "rt_sigprocmask", "rt_sigaction", "restart_syscall",
    "getpid",      "gettid",       "exit",           "exit_group",
};

// UndefinedBehaviorSanitizer's runtime, in the sanitizer build only: it
// probes memory through a pipe of its own before it reads an object's type,
// and names the program in its reports.
#if defined(PERCEPTION_WORKER_SANITIZED)
constexpr const char* kSanitizerRuntime[] = {"pipe", "pipe2", "readlink", "readlinkat",
                                             "sigaltstack"};
constexpr std::size_t kSanitizerRuntimeCalls = std::size(kSanitizerRuntime);
#else
constexpr const char* const* kSanitizerRuntime = nullptr;
constexpr std::size_t kSanitizerRuntimeCalls = 0;
#endif

using Filter = std::unique_ptr<void, void (*)(scmp_filter_ctx)>;

int Number(const char* name) { return ::seccomp_syscall_resolve_name(name); }

bool AllowAll(scmp_filter_ctx filter, const char* const* names, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const int call = Number(names[i]);
    if (call == __NR_SCMP_ERROR) continue;
    if (::seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) != 0) return false;
  }
  return true;
}

bool AllowCalls(scmp_filter_ctx filter, int job_socket) {
  if (!AllowAll(filter, kAllowed, std::size(kAllowed)) ||
      !AllowAll(filter, kSanitizerRuntime, kSanitizerRuntimeCalls)) {
    return false;
  }
  // Memory, never executable.
  for (const char* name : {"mmap", "mprotect"}) {
    const int call = Number(name);
    if (call == __NR_SCMP_ERROR) continue;
    if (::seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1,
                           SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) != 0) {
      return false;
    }
  }
  // The job socket, and no other.
  for (const char* name : {"sendto", "sendmsg", "recvfrom", "recvmsg"}) {
    const int call = Number(name);
    if (call == __NR_SCMP_ERROR) continue;
    if (::seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1,
                           SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(job_socket))) != 0) {
      return false;
    }
  }
  // Its limits read, never set (glibc reads them through prlimit64 too).
  const int prlimit = Number("prlimit64");
  if (prlimit != __NR_SCMP_ERROR &&
      ::seccomp_rule_add(filter, SCMP_ACT_ALLOW, prlimit, 1, SCMP_A2(SCMP_CMP_EQ, 0)) != 0) {
    return false;
  }
  // A signal at itself only.
  const scmp_datum_t self = static_cast<scmp_datum_t>(::getpid());
  return ::seccomp_rule_add(filter, SCMP_ACT_ALLOW, Number("tgkill"), 1,
                            SCMP_A0(SCMP_CMP_EQ, self)) == 0 &&
         ::seccomp_rule_add(filter, SCMP_ACT_ALLOW, Number("kill"), 1,
                            SCMP_A0(SCMP_CMP_EQ, self)) == 0;
}

}  // namespace

bool EnterSandbox(const SandboxDescriptors& descriptors, std::string& error) {
  if (!DropCapabilities(error)) return false;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    error = Failed("no_new_privs not set", errno);
    return false;
  }
  Filter filter(::seccomp_init(SCMP_ACT_ERRNO(EPERM)), ::seccomp_release);
  if (!filter) {
    error = "system-call filter not made";
    return false;
  }
  if (!AllowCalls(filter.get(), descriptors.job_socket)) {
    error = "system-call filter rules refused";
    return false;
  }
  const int loaded = ::seccomp_load(filter.get());
  if (loaded != 0) {
    error = Failed("system-call filter not loaded", -loaded);
    return false;
  }
  return true;
}

}  // namespace nuvexia::perception::decode_worker
