#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

using framework_test::Lines;
using framework_test::RunChild;

const char* const kStdoutUnset = "environment variable SPDLOG_STDOUT is not set, and set true";
const char* const kStdoutInvalid = "environment variable SPDLOG_STDOUT is invalid, and set true";
const char* const kSystemdUnset = "environment variable SPDLOG_SYSTEMD is not set, and set false";
const char* const kSystemdInvalid = "environment variable SPDLOG_SYSTEMD is invalid, and set false";
const char* const kLevelUnset =
    "environment variable SPDLOG_LEVEL is not set, and set default level";
const char* const kLevelInvalid =
    "environment variable SPDLOG_LEVEL is invalid, and set default level";

std::vector<std::string> RunProbe(const std::vector<std::string>& args,
                                  const std::map<std::string, std::string>& env) {
  auto result = RunChild(LOGGER_PROBE_PATH, args, env);
  EXPECT_EQ(result.exit_status, 0);
  return Lines(result.out);
}

struct EnvCase {
  const char* label;
  std::map<std::string, std::string> env;
  std::vector<std::string> expected;
};

// One DEBUG, INFO, WARN and ERROR line each, under various environments.
TEST(LoggerEnvironment, NoticesLevelsAndNumbering) {
  const std::vector<std::string> args{"debug:1", "info:1", "warn:1", "error:1"};
  const std::vector<EnvCase> cases = {
      {"all unset",
       {},
       {kStdoutUnset, kSystemdUnset, kLevelUnset, "  1 [INFO] line 1", "  2 [WARN] line 1",
        "  3 [ERROR] line 1"}},
      {"both sinks off",
       {{"SPDLOG_STDOUT", "false"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "info"}},
       {}},
      {"stdout True is invalid",
       {{"SPDLOG_STDOUT", "True"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "info"}},
       {kStdoutInvalid, "  1 [INFO] line 1", "  2 [WARN] line 1", "  3 [ERROR] line 1"}},
      {"empty values are invalid",
       {{"SPDLOG_STDOUT", ""}, {"SPDLOG_SYSTEMD", ""}, {"SPDLOG_LEVEL", ""}},
       {kStdoutInvalid, kSystemdInvalid, kLevelInvalid, "  1 [INFO] line 1", "  2 [WARN] line 1",
        "  3 [ERROR] line 1"}},
      {"warn is not a level",
       {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "warn"}},
       {kLevelInvalid, "  1 [INFO] line 1", "  2 [WARN] line 1", "  3 [ERROR] line 1"}},
      {"level with trailing blank",
       {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "error "}},
       {kLevelInvalid, "  1 [INFO] line 1", "  2 [WARN] line 1", "  3 [ERROR] line 1"}},
      {"warning",
       {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "warning"}},
       {"  1 [WARN] line 1", "  2 [ERROR] line 1"}},
      {"debug shows and numbers debug lines",
       {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "debug"}},
       {"  1 [DEBUG] line 1", "  2 [INFO] line 1", "  3 [WARN] line 1", "  4 [ERROR] line 1"}},
      {"critical hides every line",
       {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "critical"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(RunProbe(args, c.env), c.expected);
  }
}

// The probe replaces the journal call and prints each record's fields.
TEST(LoggerEnvironment, JournalRecordCarriesMessageLevelAndSource) {
  const std::map<std::string, std::string> env{
      {"SPDLOG_STDOUT", "false"}, {"SPDLOG_SYSTEMD", "true"}, {"SPDLOG_LEVEL", "debug"}};
  const auto lines =
      RunProbe({"name:quorvane_arm_perception", "debug:1", "info:1", "warn:1", "error:1"}, env);
  ASSERT_EQ(lines.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {{"  1 [DEBUG] line 1", "7"},
                                                                     {"  2 [INFO] line 1", "6"},
                                                                     {"  3 [WARN] line 1", "4"},
                                                                     {"  4 [ERROR] line 1", "3"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string head = "journal|MESSAGE=" + expected[i].first +
                             "|PRIORITY=" + expected[i].second +
                             "|SYSLOG_IDENTIFIER=quorvane_arm_perception|CODE_FILE=";
    EXPECT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find("logger_probe.cpp|CODE_LINE="), std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].substr(lines[i].size() - 15), "|CODE_FUNC=main") << lines[i];
  }
}

TEST(LoggerEnvironment, BothOutputsGetEveryLine) {
  const std::map<std::string, std::string> env{
      {"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "true"}, {"SPDLOG_LEVEL", "info"}};
  const auto lines = RunProbe({"info:1"}, env);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "  1 [INFO] line 1");
  EXPECT_EQ(
      lines[1].rfind("journal|MESSAGE=  1 [INFO] line 1|PRIORITY=6|SYSLOG_IDENTIFIER=spdlog|", 0),
      0u);
}

TEST(LoggerEnvironment, SuppressedLinesTakeNoNumber) {
  const std::map<std::string, std::string> env{
      {"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "critical"}};
  EXPECT_EQ(RunProbe({"info:5", "error:5", "print-counter"}, env),
            std::vector<std::string>{"counter=0"});
}

class LoggerLines : public ::testing::Test {
 protected:
  const std::map<std::string, std::string> env_{
      {"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "info"}};
};

TEST_F(LoggerLines, CounterShowsSevenBitsAndWrapsAtEightBits) {
  const auto lines = RunProbe({"info:257", "print-counter"}, env_);
  ASSERT_EQ(lines.size(), 258u);
  EXPECT_EQ(lines[0], "  1 [INFO] line 1");
  EXPECT_EQ(lines[126], "127 [INFO] line 127");
  EXPECT_EQ(lines[127], "  0 [INFO] line 128");
  EXPECT_EQ(lines[128], "  1 [INFO] line 129");
  EXPECT_EQ(lines[255], "  0 [INFO] line 256");
  EXPECT_EQ(lines[256], "  1 [INFO] line 257");
  EXPECT_EQ(lines[257], "counter=1");  // 257 mod 256
}

TEST_F(LoggerLines, PrintfTextIsCutAfter999Characters) {
  const auto lines = RunProbe({"long:1500", "long:999"}, env_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "  1 [INFO] " + std::string(999, 'x'));
  EXPECT_EQ(lines[1], "  2 [INFO] " + std::string(999, 'x'));
}

// The filter reads the whole text before the cut: a value it hides that
// straddles the 999th character leaves no part of itself behind.
TEST_F(LoggerLines, FilterReadsTheWholeTextBeforeTheCut) {
  const auto lines = RunProbe({"filtered-long:990", "filtered-long:1200"}, env_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "  1 [INFO] " + std::string(990, 'x') + "***");
  EXPECT_EQ(lines[1], "  2 [INFO] " + std::string(999, 'x'));
}

TEST_F(LoggerLines, BraceFormFormatsItsArguments) {
  EXPECT_EQ(RunProbe({"brace:2"}, env_),
            (std::vector<std::string>{"  1 [INFO] brace 1 0.5", "  2 [INFO] brace 2 0.5"}));
}

TEST_F(LoggerLines, FirstCallNamesTheLogger) {
  EXPECT_EQ(RunProbe({"name:quorvane_arm_perception", "name:other", "print-name"}, env_),
            std::vector<std::string>{"name=quorvane_arm_perception"});
  // A library's log call (which asks for "spdlog") coming first names it.
  const auto lines = RunProbe({"info:1", "name:quorvane_arm_perception", "print-name"}, env_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "name=spdlog");
}

TEST_F(LoggerLines, ConcurrentLinesAreNeitherLostNorNumberedTwice) {
  const int per_thread = 60;  // 120 lines stay within one 7-bit wrap
  const auto lines = RunProbe({"threads:60"}, env_);
  ASSERT_EQ(lines.size(), 2u * per_thread);
  std::set<int> numbers;
  std::set<std::string> texts;
  for (const auto& line : lines) {
    numbers.insert(std::stoi(line.substr(0, 3)));
    texts.insert(line.substr(line.find("] ") + 2));
  }
  EXPECT_EQ(numbers.size(), 2u * per_thread);
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), 2 * per_thread);
  EXPECT_EQ(texts.size(), 2u * per_thread);
}

}  // namespace
