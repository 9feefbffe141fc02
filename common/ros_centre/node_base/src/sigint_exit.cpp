#include "ros_centre/sigint_exit.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "logger/logger.h"

namespace nuvexia {
namespace {

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_received = 0;
std::atomic<bool> g_exit_thread_running{false};

extern "C" void OnSigint(int signo) {
  const int saved = errno;
  g_received = 1;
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

void ExitThread() {
  pthread_setname_np(pthread_self(), "sigint_exit");
  unsigned char byte = 0;
  while (true) {
    ssize_t n = ::read(g_pipe[0], &byte, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    g_exit_thread_running = false;
    return;  // pipe closed: nothing more to wait for
  }
  const int signo = byte;
  LOG_INFO("received signal %d, exit", signo);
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
  g_exit_thread_running = true;
  std::thread(ExitThread).detach();
  struct sigaction action {};
  action.sa_handler = OnSigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
}

bool SigintReceived() { return g_received != 0; }

void ExitFailedStartup() {
  if (SigintReceived()) {
    if (g_exit_thread_running) {
      for (;;) ::pause();  // the exit thread ends the process
    }
    FlushLog();
    std::_Exit(SIGINT);
  }
  // Leave at once, without running destructors while middleware threads are
  // live, but not before every line written so far has reached its sinks.
  FlushLog();
  std::_Exit(255);
}

}  // namespace nuvexia
