// Stand-in programs on a temporary PATH and a temporary folder per test.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture_wait/wait.h"

namespace adaptive_test {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Waits up to `seconds` (stretched for slow runs) for `done`.
template <typename Done>
bool WaitFor(Done done, double seconds = 30.0) {
  return fixture_wait::WaitUntil(done, std::chrono::duration<double>(seconds));
}

// Children of this process that have ended and were not reaped.
inline int ZombieChildren() {
  int zombies = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  const pid_t self = getpid();
  while (dirent* entry = readdir(proc)) {
    const std::string stat = ReadFile(fs::path("/proc") / entry->d_name / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == self && state == 'Z') ++zombies;
  }
  closedir(proc);
  return zombies;
}

// A temporary folder with a "bin" folder put first on PATH for the test.
class StandIns {
 public:
  StandIns() {
    char pattern[] = "/tmp/adaptive_test_XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(bin());
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "/usr/bin:/bin";
    setenv("PATH", (bin().string() + ":" + old_path_).c_str(), 1);
    setenv("STANDIN_DIR", root_.c_str(), 1);
  }
  ~StandIns() {
    setenv("PATH", old_path_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  const fs::path& root() const { return root_; }
  fs::path bin() const { return root_ / "bin"; }

  // A program `name` on PATH running the shell body.
  void Program(const std::string& name, const std::string& body) const {
    const fs::path path = bin() / name;
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
  }

 private:
  fs::path root_;
  std::string old_path_;
};

// Shell text that writes the program's arguments, one per line, to `file`
// (relative to $STANDIN_DIR) once they are complete.
inline std::string SaveArguments(const std::string& file) {
  return "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$STANDIN_DIR/" + file +
         ".part\"\nmv \"$STANDIN_DIR/" + file + ".part\" \"$STANDIN_DIR/" + file + "\"";
}

// Shell text that waits until the test creates $STANDIN_DIR/`gate` (see
// Open), or a minute at most, so a program lives exactly as long as a test
// needs it to, however slow the machine.
inline std::string WaitForGate(const std::string& gate = "gate") {
  return "i=0; while [ ! -e \"$STANDIN_DIR/" + gate +
         "\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done";
}

inline void Open(const fs::path& root, const std::string& gate = "gate") {
  WriteFile(root / gate, "");
}

}  // namespace adaptive_test
