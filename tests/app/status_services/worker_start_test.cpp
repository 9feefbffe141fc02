// A new decode worker held up between its creation and its program (a
// debugger or a stop signal can hold a process there) holds no request past
// the wall-clock limit: the node starts it with posix_spawn, which waits
// until the program has begun, so the start runs on a thread of its own,
// the process is killed at the limit and the request answered with the
// reason.
//
// The hold is made by a tracer: this test forks a caller and traces it; the
// first process the caller creates (the worker's, before its program) is
// left in the stop every new tracee begins in, every other stop goes on.
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "decode_worker.h"
#include "dirt_world.h"
#include "fixture_wait/wait.h"
#include "image_header.h"

namespace status_test {
namespace worker_start {
namespace {

using Clock = std::chrono::steady_clock;

struct CallerReport {
  int first_end = -1;
  double first_seconds = -1;
  char first_reason[200] = {};
  int second_end = -1;
  char second_reason[200] = {};
};

// In the traced caller: one request while the tracer holds the worker's
// start, one after; the report goes to `out`.
[[noreturn]] void Caller(int go, int out, const ImageBytes& png, double wall_seconds) {
  char byte = 0;
  if (::read(go, &byte, 1) != 1) ::_exit(3);
  CallerReport report;
  {
    np::DecodeLimits limits;
    limits.wall_seconds = wall_seconds;
    np::DecodeWorker worker(kImageWorker, limits);
    const auto read = np::ReadImageHeader(png.data(), png.size());
    const auto start = Clock::now();
    const np::WorkerDecode first = worker.Decode(png.data(), png.size(), read.header->size);
    report.first_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    report.first_end = static_cast<int>(first.end);
    std::snprintf(report.first_reason, sizeof(report.first_reason), "%s", first.reason.c_str());
    const np::WorkerDecode second = worker.Decode(png.data(), png.size(), read.header->size);
    report.second_end = static_cast<int>(second.end);
    std::snprintf(report.second_reason, sizeof(report.second_reason), "%s", second.reason.c_str());
  }
  (void)!::write(out, &report, sizeof(report));
  ::_exit(0);
}

// The thread group `pid` belongs to, from /proc; -1 when it is gone.
pid_t ThreadGroup(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Tgid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(5)));
  }
  return -1;
}

// Runs the tracer until the caller ends or `bound` passes (the hold is then
// let go, so that a start that waits without a bound ends too). A new
// tracee reports its first stop before or after its creator reports it:
// the first that is a process of its own, not a thread of the caller, is
// the one held, and its id goes to `held`.
void Trace(pid_t caller, Clock::time_point bound, pid_t& held) {
  bool released = false;
  while (true) {
    if (!released && Clock::now() > bound && held > 0) {
      ::kill(held, SIGKILL);
      released = true;
    }
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, __WALL | WNOHANG);
    if (pid == 0) {
      ::usleep(100);
      continue;
    }
    if (pid < 0) return;
    if (pid == caller && (WIFEXITED(status) || WIFSIGNALED(status))) return;
    if (!WIFSTOPPED(status)) continue;
    const int event = status >> 16;
    if (event == PTRACE_EVENT_STOP && held == -1 && pid != caller && ThreadGroup(pid) != caller) {
      held = pid;
      continue;  // left where it begins
    }
    const int signal = event == 0 && WSTOPSIG(status) != SIGTRAP ? WSTOPSIG(status) : 0;
    ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
  }
}

TEST(WorkerStart, AWorkerHeldBeforeItsProgramIsKilledAtTheWallLimit) {
  const ImageBytes png = Encoded(".png", cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)));
  // Long enough for a start of the worker after the one held.
  const double start_seconds = LongestWorkerStartSeconds();
  ASSERT_GT(start_seconds, 0);
  const double wall_seconds = std::max(1.0, 10 * start_seconds) * fixture_wait::TimeScale();
  int go[2];
  int out[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(out), 0);
  const pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) Caller(go[0], out[1], png, wall_seconds);
  ::close(go[0]);
  ::close(out[1]);
  const long options =
      PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL;
  ASSERT_EQ(::ptrace(PTRACE_SEIZE, caller, nullptr, reinterpret_cast<void*>(options)), 0)
      << std::strerror(errno);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  pid_t held = -1;
  Trace(caller,
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(30 * wall_seconds)),
        held);
  CallerReport report;
  const bool reported = ::read(out[0], &report, sizeof(report)) == sizeof(report);
  ::close(go[1]);
  ::close(out[0]);

  ASSERT_GT(held, 0) << "the caller created no process";
  ASSERT_TRUE(reported);
  EXPECT_EQ(report.first_end, static_cast<int>(np::WorkerDecodeEnd::kFault));
  char expected[160];
  std::snprintf(expected, sizeof(expected),
                "decode worker perception_image_worker not started within %g s", wall_seconds);
  EXPECT_STREQ(report.first_reason, expected);
  EXPECT_GE(report.first_seconds, wall_seconds * 0.99);
  EXPECT_LT(report.first_seconds, 3 * wall_seconds);
  EXPECT_EQ(report.second_end, static_cast<int>(np::WorkerDecodeEnd::kDecoded))
      << report.second_reason;
}

}  // namespace
}  // namespace worker_start
}  // namespace status_test
