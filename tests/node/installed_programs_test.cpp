// The install tree works on its own: every installed program and library
// finds the libraries it needs inside the prefix, and the installed client
// runs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct ShellRun {
  int exit_code = -1;
  std::string output;
};

ShellRun Shell(const std::string& command) {
  ShellRun result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) result.output.append(buf.data(), n);
  const int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class InstalledPrograms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = fs::temp_directory_path() / ("perception_install_" + std::to_string(::getpid()));
    const ShellRun install =
        Shell("'" CMAKE_COMMAND "' --install '" BUILD_DIR "' --prefix '" + prefix_.string() + "'");
    ASSERT_EQ(install.exit_code, 0) << install.output;
  }
  static void TearDownTestSuite() { fs::remove_all(prefix_); }
  static fs::path prefix_;
};
fs::path InstalledPrograms::prefix_;

TEST_F(InstalledPrograms, EveryProgramAndLibraryFindsItsLibraries) {
  int checked = 0;
  for (const char* dir : {"bin", "lib"}) {
    if (!fs::exists(prefix_ / dir)) continue;
    for (const auto& f : fs::directory_iterator(prefix_ / dir)) {
      if (!f.is_regular_file()) continue;
      // ldd runs nothing with a full path to a shared object or program.
      const ShellRun ldd = Shell("ldd '" + f.path().string() + "'");
      EXPECT_EQ(ldd.output.find("not found"), std::string::npos) << f.path() << "\n" << ldd.output;
      ++checked;
    }
  }
  EXPECT_TRUE(fs::exists(prefix_ / "bin/perception_main"));
  EXPECT_GT(checked, 1);
}

TEST_F(InstalledPrograms, InstalledClientRuns) {
  const fs::path cli = prefix_ / "bin/ros_cli";
  if (!fs::exists(cli)) GTEST_SKIP() << "the tools are not part of this build";
  // Without a command it prints its usage and exits 2; a loader failure
  // would exit 127 with "error while loading shared libraries".
  const ShellRun run = Shell("env -u LD_LIBRARY_PATH '" + cli.string() + "'");
  EXPECT_EQ(run.exit_code, 2) << run.output;
  EXPECT_NE(run.output.find("usage:"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("ros_cli param get"), std::string::npos) << run.output;
}

// A sourced ROS 2 Humble puts its lib folder on LD_LIBRARY_PATH, which the
// loader searches before the programs' run path: the installed programs and
// libraries must need no library under a name of Humble's.
TEST_F(InstalledPrograms, LibrariesNamedAsHumblesOnTheLibraryPathAreNeverLoaded) {
  const std::string decoys = HUMBLE_DECOYS;
  const std::string env = "env LD_LIBRARY_PATH='" + decoys + "' ";
  // The decoys end any process that loads them.
  const ShellRun preloaded = Shell("env LD_PRELOAD='" + decoys + "/librclcpp.so' /bin/true");
  ASSERT_EQ(preloaded.exit_code, 97) << preloaded.output;

  int checked = 0;
  for (const char* dir : {"bin", "lib"}) {
    for (const auto& f : fs::directory_iterator(prefix_ / dir)) {
      if (!f.is_regular_file()) continue;
      const ShellRun ldd = Shell(env + "ldd '" + f.path().string() + "'");
      EXPECT_EQ(ldd.output.find(decoys), std::string::npos) << f.path() << "\n" << ldd.output;
      EXPECT_EQ(ldd.output.find("not found"), std::string::npos) << f.path() << "\n" << ldd.output;
      ++checked;
    }
  }
  EXPECT_GT(checked, 1);

  // The node gets as far as reading its environment (a domain it refuses).
  const ShellRun node =
      Shell(env + "ROS_DOMAIN_ID=999 '" + (prefix_ / "bin/perception_main").string() + "'");
  EXPECT_EQ(node.exit_code, 255) << node.output;
  EXPECT_NE(node.output.find("ROS_DOMAIN_ID"), std::string::npos) << node.output;
  // The tools print their usage (status 2).
  for (const char* tool : {"ros_cli", "lidar_scene_player"}) {
    const fs::path program = prefix_ / "bin" / tool;
    if (!fs::exists(program)) continue;
    const ShellRun run = Shell(env + "'" + program.string() + "'");
    EXPECT_EQ(run.exit_code, 2) << tool << "\n" << run.output;
    EXPECT_EQ(run.output.find("decoy"), std::string::npos) << tool << "\n" << run.output;
  }
}

}  // namespace
