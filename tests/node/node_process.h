// Runs perception_main as a user would: a parameter file, an environment of
// its own (package prefix, ROS domain), output captured to a file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture_urdf_arm/urdf_arm.h"
#include "fixture_wait/wait.h"

extern char** environ;

namespace node_test {

namespace fs = std::filesystem;

// A package prefix that ament_index resolves: the marker file and the share
// directory with the default configuration files, plus a parameter file.
class Prefix {
 public:
  Prefix() {
    root_ = fs::temp_directory_path() / ("perception_node_" + std::to_string(::getpid()));
    fs::create_directories(root_ / "share/ament_index/resource_index/packages");
    std::ofstream(root_ / "share/ament_index/resource_index/packages/quorvane_arm_perception");
    fs::create_directories(config());
    for (const auto& f : fs::directory_iterator(PERCEPTION_CONFIG_DIR)) {
      fs::copy(f.path(), config() / f.path().filename(), fs::copy_options::overwrite_existing);
    }
    // The arm description the default parameters name.
    fixture_urdf_arm::InstallPackage(root_);
  }
  ~Prefix() { fs::remove_all(root_); }
  fs::path root() const { return root_; }
  fs::path config() const { return root_ / "share/quorvane_arm_perception/config"; }
  fs::path default_params() const { return config() / "perception_params.yaml"; }

 private:
  fs::path root_;
};

class NodeProcess {
 public:
  NodeProcess(const Prefix& prefix, const std::vector<std::string>& extra_args,
              const std::string& domain)
      : log_(prefix.root() / ("node_" + std::to_string(++count_) + ".log")) {
    std::vector<std::string> args = {PERCEPTION_MAIN, "--ros-args", "--params-file",
                                     prefix.default_params().string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    // Everything the child needs is built before fork: between fork and exec
    // only async-signal-safe calls, as the test process runs other threads.
    std::vector<std::string> env = {"AMENT_PREFIX_PATH=" + prefix.root().string(),
                                    "ROS_DOMAIN_ID=" + domain, "SPDLOG_STDOUT=true",
                                    "SPDLOG_SYSTEMD=false", "SPDLOG_LEVEL=info"};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const std::string key = entry.substr(0, entry.find('='));
      if (key != "AMENT_PREFIX_PATH" && key != "ROS_DOMAIN_ID" && key.rfind("SPDLOG_", 0) != 0) {
        env.push_back(entry);
      }
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      // The node goes with the test program, even when the test crashes.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(fd);
  }
  ~NodeProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void Signal(int signo) { ::kill(pid_, signo); }
  pid_t pid() const { return pid_; }

  // The raw wait status, or -1 when the process still runs after `limit`
  // (stretched for slow runs); a limit of 0 looks once.
  int WaitExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + fixture_wait::Scaled(limit);
    while (!Ended()) {
      if (std::chrono::steady_clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

  // True once the process has ended (it is reaped here).
  bool Ended() {
    if (exited_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exited_ = true;
    status_ = status;
    return true;
  }

  std::string Output() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Waits until the output holds `text`, at most `limit` (stretched for slow
  // runs); false at once when the process ended without it.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + fixture_wait::Scaled(limit);
    while (std::chrono::steady_clock::now() < end) {
      if (Output().find(text) != std::string::npos) return true;
      if (Ended()) return Output().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Waits for the last line of a successful start: the workers run and the
  // heartbeat timer is set; the node spins right after.
  bool WaitReady() { return WaitForOutput("StartThread successfully", std::chrono::seconds(120)); }

 private:
  static inline int count_ = 0;
  fs::path log_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

// A "billion laughs" request: ten anchors, each a list of nine aliases of
// the one before (9^10 scalars once expanded, about 600 bytes of text),
// before `use` (its own line, such as "uuid: *a9\n").
inline std::string AliasBomb(const std::string& use) {
  std::string text = "a0: &a0 [laugh]\n";
  for (int i = 1; i <= 9; ++i) {
    const std::string before = "*a" + std::to_string(i - 1);
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + before;
    for (int j = 1; j < 9; ++j) text += ", " + before;
    text += "]\n";
  }
  return text + use;
}

}  // namespace node_test
