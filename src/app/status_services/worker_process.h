// A helper program started by the node (posix_spawn, no fork of the node):
// the node's end of its socket and of its standard error, and its end.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nuvexia::perception {

// A descriptor closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  void Reset();

 private:
  int fd_ = -1;
};

// How a helper ended: its wait status and what it used.
struct HelperEnd {
  int status = 0;
  rusage usage{};
};

class HelperProcess {
 public:
  // Starts `program` with `descriptors` given to it at the numbers 3, 4, ...
  // (in order), a SOCK_SEQPACKET socket at the first of them, its standard
  // input and output on the null device, its standard error on a pipe to
  // the node, every signal at its default and none blocked, and `environment`
  // (NAME=value) in place of the node's. nullopt, with the reason (naming
  // the program by `name`), when it cannot be started, or has not begun
  // its program within `seconds`: posix_spawn waits until the new process
  // has begun it, so it runs on a thread of its own, and a process held up
  // before that (stopped, or slow to load) is killed at the bound.
  static std::optional<HelperProcess> Start(const std::string& program, const std::string& name,
                                            const std::vector<int>& descriptors,
                                            const std::vector<std::string>& environment,
                                            double seconds, std::string& error);

  HelperProcess(HelperProcess&& other) noexcept;
  HelperProcess& operator=(HelperProcess&& other) noexcept;
  // A helper still running is killed and reaped.
  ~HelperProcess();

  pid_t pid() const { return pid_; }
  int socket() const { return socket_.get(); }
  int error_output() const { return error_output_.get(); }
  // A descriptor that polls readable once the helper has ended: a process
  // descriptor where the kernel has them, else the socket (its end in the
  // helper closes with the helper).
  int end_watch() const { return pidfd_.get() >= 0 ? pidfd_.get() : socket_.get(); }
  // Whether the helper has ended (it stays unreaped).
  bool Ended() const;
  // Kills the helper (SIGKILL: whatever state it is in) and reaps it. A
  // helper that had ended already keeps its own status. Its descriptors stay
  // open, for what is left to read, until the object goes.
  HelperEnd KillAndReap();

 private:
  HelperProcess(pid_t pid, UniqueFd socket, UniqueFd error_output, UniqueFd pidfd)
      : pid_(pid),
        socket_(std::move(socket)),
        error_output_(std::move(error_output)),
        pidfd_(std::move(pidfd)) {}
  pid_t pid_ = -1;
  UniqueFd socket_;
  UniqueFd error_output_;
  UniqueFd pidfd_;
};

}  // namespace nuvexia::perception
