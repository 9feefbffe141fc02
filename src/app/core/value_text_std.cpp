// The value-text overloads of std::to_string that perception_main exports to
// the libraries it loads.
#include <cstdio>
#include <string>
#include <vector>

#include "value_text.h"

namespace std {

std::string to_string(const std::string& value) { return value; }

std::string to_string(const std::vector<std::string>& values) {
  std::string text;
  for (const auto& v : values) {
    text += v;
    text += ", ";
  }
  return text;
}

std::string to_string(const std::vector<double>& values) {
  std::string text;
  char buf[512];
  for (double v : values) {
    std::snprintf(buf, sizeof(buf), "%f", v);
    text += buf;
    text += ", ";
  }
  return text;
}

}  // namespace std
