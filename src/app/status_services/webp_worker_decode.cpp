#include "webp_worker_decode.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/decode.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

namespace nuvexia::perception {
namespace {

using Clock = std::chrono::steady_clock;

// The process's address space in bytes, 0 when unknown.
uint64_t AddressSpaceBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) << 10;
  }
  return 0;
}

// The worker: only async-signal-safe calls and libwebp's own work after the
// fork of a threaded process; it leaves by _exit, running no exit handler.
[[noreturn]] void DecodeInChild(const std::vector<unsigned char>& bytes, unsigned char* out,
                                std::size_t out_bytes, int stride, uint64_t address_space,
                                int cpu_seconds) {
  const rlimit memory{address_space, address_space};
  const rlimit cpu{static_cast<rlim_t>(cpu_seconds), static_cast<rlim_t>(cpu_seconds + 1)};
  const rlimit core{0, 0};
  // The node's handlers of these end the process through exit().
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  if (::setrlimit(RLIMIT_AS, &memory) != 0 || ::setrlimit(RLIMIT_CPU, &cpu) != 0 ||
      ::setrlimit(RLIMIT_CORE, &core) != 0) {
    ::_exit(2);
  }
  const bool decoded =
      WebPDecodeBGRInto(bytes.data(), bytes.size(), out, out_bytes, stride) != nullptr;
  ::_exit(decoded ? 0 : 1);
}

// The worker's wait status, or nullopt when it outlived `wall_seconds` and
// was killed (or was reaped elsewhere: then it is not signalled, its id may
// be another process's by now).
std::optional<int> AwaitWorker(pid_t pid, double wall_seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(wall_seconds);
  auto pause = std::chrono::microseconds(200);
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() > end) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

std::string WorkerEnd(const std::optional<int>& status) {
  if (!status) return "WebP worker gave no status (killed after its wall-clock limit)";
  if (WIFSIGNALED(*status)) {
    const int signal = WTERMSIG(*status);
    return std::string("WebP worker ended by signal ") + std::to_string(signal) +
           (signal == SIGXCPU || signal == SIGKILL ? " (CPU limit)" : "");
  }
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 1) {
    return "WebP not decoded by libwebp within the worker's memory limit";
  }
  return "WebP worker failed (status " + std::to_string(*status) + ")";
}

}  // namespace

WebpWorkerDecode DecodeWebpInWorker(const std::vector<unsigned char>& bytes,
                                    const ImageHeaderSize& size, const WorkerLimits& limits) {
  WebpWorkerDecode decode;
  const int stride = static_cast<int>(size.width * 3);
  const std::size_t out_bytes = static_cast<std::size_t>(stride) * size.height;
  // The picture is written where both processes see it.
  void* shared =
      ::mmap(nullptr, out_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    decode.reason = "no memory for the WebP picture";
    return decode;
  }
  const uint64_t own_space = AddressSpaceBytes();
  if (own_space == 0) {
    ::munmap(shared, out_bytes);
    decode.reason = "no WebP worker: the process's address space is unknown";
    return decode;
  }
  const uint64_t address_space = own_space + limits.memory_bytes;
  const pid_t pid = ::fork();
  if (pid == 0) {
    DecodeInChild(bytes, static_cast<unsigned char*>(shared), out_bytes, stride, address_space,
                  limits.cpu_seconds);
  }
  if (pid < 0) {
    decode.reason = std::string("no WebP worker: ") + std::strerror(errno);
  } else {
    const auto status = AwaitWorker(pid, limits.wall_seconds);
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
      cv::Mat(static_cast<int>(size.height), static_cast<int>(size.width), CV_8UC3, shared, stride)
          .copyTo(decode.image);
    } else {
      decode.reason = WorkerEnd(status);
    }
  }
  ::munmap(shared, out_bytes);
  return decode;
}

}  // namespace nuvexia::perception
