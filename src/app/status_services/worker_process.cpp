#include "worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "spawn_setup.h"

namespace nuvexia::perception {
namespace {

// Descriptors the child gets are first copied above the numbers it gets them
// at, so that no file action overwrites a later action's source.
constexpr int kAboveChildNumbers = 10;
constexpr int kFirstGivenNumber = 3;

UniqueFd CopyAbove(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, kAboveChildNumbers)); }

std::string Failed(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// Signals as a fresh program has them: the node's threads block some and
// handle others (SIGINT, SIGTERM), and a blocked or ignored signal would
// outlive exec.
void DefaultSignals(SpawnSetup& setup) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace

void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// One posix_spawn call and all it reads, shared by the caller and the thread
// that makes the call: a caller that gives up leaves the rest to the thread.
struct SpawnCall {
  SpawnSetup setup;
  std::string program;
  std::vector<std::string> texts;  // argv[0], then the environment
  std::vector<UniqueFd> given;     // the descriptors the child gets, until it has them
  std::mutex mutex;
  std::condition_variable ended;
  bool started = false;  // the thread is in posix_spawn
  bool done = false;
  bool abandoned = false;
  pid_t thread = -1;
  pid_t pid = -1;
  int result = 0;
};

std::string NotStartedText(const std::string& name, double seconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", seconds);
  return "cannot start " + name + ": not started within " + text + " s";
}

void KillAndReapPid(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void Spawn(const std::shared_ptr<SpawnCall>& call) {
  {
    std::lock_guard<std::mutex> lock(call->mutex);
    if (call->abandoned) return;
    call->thread = static_cast<pid_t>(::syscall(SYS_gettid));
    call->started = true;
  }
  std::vector<char*> argv = {call->texts[0].data(), nullptr};
  std::vector<char*> envp;
  for (std::size_t i = 1; i < call->texts.size(); ++i) envp.push_back(call->texts[i].data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int result = ::posix_spawn(&pid, call->program.c_str(), &call->setup.actions,
                                   &call->setup.attributes, argv.data(), envp.data());
  std::lock_guard<std::mutex> lock(call->mutex);
  call->result = result;
  call->pid = result == 0 ? pid : -1;
  call->done = true;
  if (call->abandoned && call->pid > 0) KillAndReapPid(call->pid);
  call->ended.notify_all();
}

// Kills the children of the spawning thread: the one process it is
// starting, held up before its program began. False when they cannot be
// read.
bool KillChildrenOf(pid_t thread) {
  std::ifstream list("/proc/self/task/" + std::to_string(thread) + "/children");
  if (!list) return false;
  for (pid_t child = 0; list >> child;) ::kill(child, SIGKILL);
  return true;
}

// The spawn's pid, or -1 with `error`, within `seconds`.
pid_t SpawnWithin(const std::shared_ptr<SpawnCall>& call, const std::string& name, double seconds,
                  std::string& error) {
  std::thread thread(Spawn, call);
  std::unique_lock<std::mutex> lock(call->mutex);
  const auto bound = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(std::max(seconds, 0.0)));
  const bool in_time = call->ended.wait_until(lock, bound, [&] { return call->done; });
  // Killed, the held-up process ends and posix_spawn returns at once.
  if (!in_time && call->started && KillChildrenOf(call->thread)) {
    call->ended.wait_for(lock, std::chrono::seconds(1), [&] { return call->done; });
    if (call->done && call->pid > 0) KillAndReapPid(call->pid);
    error = NotStartedText(name, seconds);
  }
  if (!call->done) {
    call->abandoned = true;  // the thread kills and reaps what it started
    lock.unlock();
    thread.detach();
    error = NotStartedText(name, seconds);
    return -1;
  }
  lock.unlock();
  thread.join();
  if (!error.empty()) return -1;
  if (call->result != 0) {
    error = Failed(("cannot start " + name).c_str(), call->result);
    return -1;
  }
  return call->pid;
}

}  // namespace

std::optional<HelperProcess> HelperProcess::Start(const std::string& program,
                                                  const std::string& name,
                                                  const std::vector<int>& descriptors,
                                                  const std::vector<std::string>& environment,
                                                  double seconds, std::string& error) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
    error = Failed("no socket", errno);
    return std::nullopt;
  }
  UniqueFd socket(pair[0]);
  UniqueFd child_socket(pair[1]);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    error = Failed("no pipe", errno);
    return std::nullopt;
  }
  UniqueFd error_output(ends[0]);
  UniqueFd child_error(ends[1]);
  ::fcntl(error_output.get(), F_SETFL, O_NONBLOCK);
  // The child's end of the socket stays blocking.
  ::fcntl(child_socket.get(), F_SETFL, 0);

  auto call = std::make_shared<SpawnCall>();
  call->given.push_back(CopyAbove(child_socket.get()));
  for (const int fd : descriptors) call->given.push_back(CopyAbove(fd));
  call->given.push_back(CopyAbove(child_error.get()));  // the last: standard error
  for (const UniqueFd& fd : call->given) {
    if (fd.get() < 0) {
      error = Failed("descriptors not copied", errno);
      return std::nullopt;
    }
  }
  SpawnSetup& setup = call->setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, call->given.back().get(), 2);
  for (std::size_t i = 0; i + 1 < call->given.size(); ++i) {
    posix_spawn_file_actions_adddup2(&setup.actions, call->given[i].get(),
                                     kFirstGivenNumber + static_cast<int>(i));
  }
  DefaultSignals(setup);
  call->program = program;
  call->texts.push_back(program);
  call->texts.insert(call->texts.end(), environment.begin(), environment.end());

  const pid_t pid = SpawnWithin(call, name, seconds, error);
  if (pid <= 0) return std::nullopt;
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return HelperProcess(pid, std::move(socket), std::move(error_output), std::move(pidfd));
}

bool HelperProcess::Ended() const {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

HelperProcess::HelperProcess(HelperProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      socket_(std::move(other.socket_)),
      error_output_(std::move(other.error_output_)),
      pidfd_(std::move(other.pidfd_)) {}

HelperProcess& HelperProcess::operator=(HelperProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) KillAndReap();
    pid_ = std::exchange(other.pid_, -1);
    socket_ = std::move(other.socket_);
    error_output_ = std::move(other.error_output_);
    pidfd_ = std::move(other.pidfd_);
  }
  return *this;
}

HelperProcess::~HelperProcess() {
  if (pid_ > 0) KillAndReap();
}

HelperEnd HelperProcess::KillAndReap() {
  HelperEnd end;
  if (pid_ <= 0) return end;
  ::kill(pid_, SIGKILL);
  while (::wait4(pid_, &end.status, 0, &end.usage) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return end;
}

}  // namespace nuvexia::perception
