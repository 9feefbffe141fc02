// The test peer program (test_peer.cpp) started as a child process and
// stopped with SIGTERM, which it must survive into a clean exit.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixture_wait/wait.h"

extern char** environ;

namespace rclcpp_test {

class PeerProcess {
 public:
  ~PeerProcess() { stop(); }

  // False when the program could not be started. With `stderr_file` the
  // peer's standard error goes there.
  // With `log_file`, the peer's standard error and output both go there (its
  // log lines go to standard output through the process logger).
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::string& log_file = "") {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!log_file.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
      posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
  }

  // True when the peer ended by itself with status 0 after SIGTERM (or was
  // never started); a peer that does not stop within 30 s (stretched for
  // slow runs) is killed.
  bool stop() {
    if (pid_ <= 0) return true;
    kill(pid_, SIGTERM);
    int status = 0;
    pid_t done = 0;
    fixture_wait::WaitUntil(
        [&] {
          done = waitpid(pid_, &status, WNOHANG);
          return done != 0;
        },
        std::chrono::seconds(30));
    if (done == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = 0;
    return done != 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

}  // namespace rclcpp_test
