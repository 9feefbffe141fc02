#include "value_text.h"

#include <cstdio>

namespace nuvexia::perception {

std::string MaskUrlCredentials(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t scheme = text.find("://", pos);
    if (scheme == std::string::npos) break;
    size_t authority = scheme + 3;
    size_t end = text.find_first_of("/?# \t,", authority);
    if (end == std::string::npos) end = text.size();
    size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    out.append(text, pos, authority - pos);
    if (at != std::string::npos && at >= authority && at < end) {
      out += "***";
      out.append(text, at, end - at);
    } else {
      out.append(text, authority, end - authority);
    }
    pos = end;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::string ValueText(double value) {
  char buf[512];
  std::snprintf(buf, sizeof(buf), "%f", value);
  return buf;
}

std::string ValueText(float value) { return ValueText(static_cast<double>(value)); }
std::string ValueText(int value) { return std::to_string(value); }
std::string ValueText(bool value) { return value ? "1" : "0"; }
std::string ValueText(const std::string& value) {
  return MaskUrlCredentials(std::to_string(value));
}
std::string ValueText(const std::vector<std::string>& values) {
  return MaskUrlCredentials(std::to_string(values));
}
std::string ValueText(const std::vector<double>& values) { return std::to_string(values); }

}  // namespace nuvexia::perception
