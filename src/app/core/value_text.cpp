#include "value_text.h"

#include <cstdio>

#include "utils/credential_mask.h"

namespace nuvexia::perception {

std::string ValueText(double value) {
  char buf[512];
  std::snprintf(buf, sizeof(buf), "%f", value);
  return buf;
}

std::string ValueText(float value) { return ValueText(static_cast<double>(value)); }
std::string ValueText(int value) { return std::to_string(value); }
std::string ValueText(bool value) { return value ? "1" : "0"; }
std::string ValueText(const std::string& value) {
  return utils::MaskCredentials(std::to_string(value));
}
// Each item masked alone, so that one item's text never joins the next's.
std::string ValueText(const std::vector<std::string>& values) {
  std::vector<std::string> masked;
  masked.reserve(values.size());
  for (const auto& value : values) masked.push_back(utils::MaskCredentials(value));
  return std::to_string(masked);
}
std::string ValueText(const std::vector<double>& values) { return std::to_string(values); }

std::string ShownValue(const std::string& name, const std::string& value) {
  utils::RegisterValueSecrets(name, value);
  return utils::MaskNamedValue(name, value);
}
std::string ShownValue(const std::string& name, const std::vector<std::string>& values) {
  std::vector<std::string> shown;
  shown.reserve(values.size());
  for (const auto& value : values) shown.push_back(ShownValue(name, value));
  return std::to_string(shown);
}

}  // namespace nuvexia::perception
