#include "worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

std::optional<HelperProcess> HelperProcess::Start(const std::string& program,
                                                  const std::string& name,
                                                  const std::vector<int>& descriptors,
                                                  const std::vector<std::string>& environment,
                                                  std::string& error) {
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

  std::vector<UniqueFd> given;
  given.push_back(CopyAbove(child_socket.get()));
  for (const int fd : descriptors) given.push_back(CopyAbove(fd));
  const UniqueFd given_error = CopyAbove(child_error.get());
  for (const UniqueFd& fd : given) {
    if (fd.get() < 0 || given_error.get() < 0) {
      error = Failed("descriptors not copied", errno);
      return std::nullopt;
    }
  }
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, given_error.get(), 2);
  for (std::size_t i = 0; i < given.size(); ++i) {
    posix_spawn_file_actions_adddup2(&setup.actions, given[i].get(),
                                     kFirstGivenNumber + static_cast<int>(i));
  }
  DefaultSignals(setup);

  std::string argument = program;
  char* argv[] = {argument.data(), nullptr};
  std::vector<std::string> texts = environment;
  std::vector<char*> envp;
  for (std::string& text : texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv, envp.data());
  if (spawned != 0) {
    error = Failed(("cannot start " + name).c_str(), spawned);
    return std::nullopt;
  }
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
