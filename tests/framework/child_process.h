// Runs a program with exactly the given environment and collects its
// standard output.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace framework_test {

struct ChildResult {
  int exit_status = -1;
  std::string out;
};

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env);

// Splits text into lines without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace framework_test
