#include "ros_centre/sigint_exit.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "logger/logger.h"

namespace nuvexia {
namespace {

// How long the orderly stop may take before the watchdog ends the process
// without it: a request handler that is running finishes first.
constexpr std::chrono::seconds kOrderlyStopLimit{10};

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_received = 0;

// Async-signal-safe: a flag and one write(2).
extern "C" void OnSigint(int signo) {
  const int saved = errno;
  g_received = signo;
  const unsigned char byte = static_cast<unsigned char>(signo);
  ssize_t n = ::write(g_pipe[1], &byte, 1);
  (void)n;
  errno = saved;
}

void FlushLog() {
  auto& logger = quorvane::Logger::Instance("spdlog").logger;
  if (logger) logger->flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

void Watchdog() {
  pthread_setname_np(pthread_self(), "sigint_exit");
  unsigned char byte = 0;
  while (true) {
    ssize_t n = ::read(g_pipe[0], &byte, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;  // pipe closed: nothing more to wait for
  }
  const int signo = byte;
  LOG_INFO("received signal %d, exit", signo);
  std::this_thread::sleep_for(kOrderlyStopLimit);
  LOG_WARN("signal %d: the node did not stop within %lld s, exit without clean-up", signo,
           static_cast<long long>(kOrderlyStopLimit.count()));
  FlushLog();
  // No destructors: the executor and the middleware threads are still live.
  std::_Exit(signo);
}

}  // namespace

void InstallSigintExit() {
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) {
    LOG_ERROR("SIGINT pipe cannot be created");
    return;
  }
  std::thread(Watchdog).detach();
  struct sigaction action {};
  action.sa_handler = OnSigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
}

bool SigintReceived() { return g_received != 0; }

int StopStatus() { return g_received; }

void ExitFailedStartup() {
  FlushLog();
  // Leave at once, without running destructors while middleware threads are
  // live, but not before every line written so far has reached its sinks.
  std::_Exit(SigintReceived() ? static_cast<int>(g_received) : 255);
}

}  // namespace nuvexia
