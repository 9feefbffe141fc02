// Texts of parameter values for the start-up log ("Read %s Success Value Is %s.").
#pragma once

#include <string>
#include <vector>

// Defined and exported by perception_main; the libraries bind to them at load.
namespace std {
// The string unchanged.
std::string to_string(const std::string& value);
// Every element followed by ", ", the last one included; empty list: "".
std::string to_string(const std::vector<std::string>& values);
// Every element as "%f" followed by ", ", the last one included.
std::string to_string(const std::vector<double>& values);
}  // namespace std

namespace nuvexia::perception {

// Value texts by member type: double and float "%f", int decimal, bool 1 or 0,
// strings and lists through std::to_string above, credentials masked
// (utils::MaskCredentials, each list item alone).
std::string ValueText(double value);
std::string ValueText(float value);
std::string ValueText(int value);
std::string ValueText(bool value);
std::string ValueText(const std::string& value);
std::string ValueText(const std::vector<std::string>& values);
std::string ValueText(const std::vector<double>& values);

// The text the "Read" line shows for parameter `name`: ValueText for
// numbers; a string, and each item of a list alone, is one whole value whose
// secrets are registered first (utils::RegisterValueSecrets), so that no
// later line shows them, and which is shown through utils::MaskNamedValue
// ("***" whole when the name says secret).
template <class T>
std::string ShownValue(const std::string& /*name*/, const T& value) {
  return ValueText(value);
}
std::string ShownValue(const std::string& name, const std::string& value);
std::string ShownValue(const std::string& name, const std::vector<std::string>& values);

}  // namespace nuvexia::perception
