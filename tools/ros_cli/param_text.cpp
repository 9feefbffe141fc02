#include "param_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>

#include <yaml-cpp/yaml.h>

#include "rcl_interfaces/msg/parameter_type.hpp"

namespace ros_cli {
namespace {

using Type = rcl_interfaces::msg::ParameterType;

std::string boolText(bool b) { return b ? "True" : "False"; }

// Python's repr of a double: the fewest digits that read back the same value,
// fixed notation for decimal exponents from -4 to 15, else scientific.
std::string doubleText(double d) {
  if (!std::isfinite(d)) return std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf");
  int digits = 1;
  char buf[64];
  for (; digits < 17; ++digits) {
    std::snprintf(buf, sizeof(buf), "%.*e", digits - 1, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  std::snprintf(buf, sizeof(buf), "%.*e", digits - 1, d);
  const int exponent = std::atoi(std::strchr(buf, 'e') + 1);
  if (exponent < -4 || exponent >= 16) return buf;
  const int decimals = std::max(1, digits - 1 - exponent);
  std::snprintf(buf, sizeof(buf), "%.*f", decimals, d);
  return buf;
}

template <class T, class F>
std::string listText(const std::vector<T>& values, F item) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += item(values[i]);
  }
  return out + "]";
}

// YAML 1.1 scalars as the ROS 2 tools resolve them (PyYAML's rules): a
// quoted scalar is always a string.
std::optional<rcl_interfaces::msg::ParameterValue> scalarValue(const YAML::Node& node) {
  static const std::regex kBool(
      "yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF");
  static const std::regex kInt("[-+]?(0|[1-9][0-9_]*)");
  static const std::regex kFloat("[-+]?([0-9][0-9_]*)?\\.[0-9_]*([eE][-+][0-9]+)?");
  static const std::regex kSpecial("[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)");
  rcl_interfaces::msg::ParameterValue v;
  const std::string& s = node.Scalar();
  if (node.Tag() == "!") {
    v.type = Type::PARAMETER_STRING;
    v.string_value = s;
    return v;
  }
  try {
    if (std::regex_match(s, kBool)) {
      v.type = Type::PARAMETER_BOOL;
      v.bool_value = s[0] == 'y' || s[0] == 'Y' || s[0] == 't' || s[0] == 'T' ||
                     (s.size() == 2 && (s[1] == 'n' || s[1] == 'N'));
    } else if (std::regex_match(s, kInt)) {
      v.type = Type::PARAMETER_INTEGER;
      v.integer_value = node.as<int64_t>();
    } else if (std::regex_match(s, kFloat) && s.find_first_of("0123456789") != std::string::npos) {
      v.type = Type::PARAMETER_DOUBLE;
      v.double_value = node.as<double>();
    } else if (std::regex_match(s, kSpecial)) {
      v.type = Type::PARAMETER_DOUBLE;
      v.double_value = node.as<double>();
    } else {
      v.type = Type::PARAMETER_STRING;
      v.string_value = s;
    }
  } catch (const YAML::Exception&) {
    return std::nullopt;  // an integer beyond 64 bits, for one
  }
  return v;
}

// A list whose items are all of one kind; nothing for a mixed or nested one.
std::optional<rcl_interfaces::msg::ParameterValue> listValue(const YAML::Node& node) {
  rcl_interfaces::msg::ParameterValue out;
  out.type = Type::PARAMETER_BOOL_ARRAY;  // an empty list, as ros2 param sends it
  for (size_t i = 0; i < node.size(); ++i) {
    if (!node[i].IsScalar()) return std::nullopt;
    const auto item = scalarValue(node[i]);
    if (!item) return std::nullopt;
    const uint8_t type = item->type + (Type::PARAMETER_BOOL_ARRAY - Type::PARAMETER_BOOL);
    if (i > 0 && type != out.type) return std::nullopt;
    out.type = type;
    out.bool_array_value.push_back(item->bool_value);
    out.integer_array_value.push_back(item->integer_value);
    out.double_array_value.push_back(item->double_value);
    out.string_array_value.push_back(item->string_value);
  }
  // Keep only the array of the list's kind.
  if (out.type != Type::PARAMETER_BOOL_ARRAY) out.bool_array_value.clear();
  if (out.type != Type::PARAMETER_INTEGER_ARRAY) out.integer_array_value.clear();
  if (out.type != Type::PARAMETER_DOUBLE_ARRAY) out.double_array_value.clear();
  if (out.type != Type::PARAMETER_STRING_ARRAY) out.string_array_value.clear();
  return out;
}

}  // namespace

std::string parameterValueText(const rcl_interfaces::msg::ParameterValue& v) {
  switch (v.type) {
    case Type::PARAMETER_BOOL:
      return "Boolean value is: " + boolText(v.bool_value);
    case Type::PARAMETER_INTEGER:
      return "Integer value is: " + std::to_string(v.integer_value);
    case Type::PARAMETER_DOUBLE:
      return "Double value is: " + doubleText(v.double_value);
    case Type::PARAMETER_STRING:
      return "String value is: " + v.string_value;
    case Type::PARAMETER_BYTE_ARRAY:
      return "Byte values are: " +
             listText(v.byte_array_value, [](uint8_t b) { return std::to_string(b); });
    case Type::PARAMETER_BOOL_ARRAY: {
      std::vector<bool> values(v.bool_array_value.begin(), v.bool_array_value.end());
      return "Boolean values are: " + listText(values, [](bool b) { return boolText(b); });
    }
    case Type::PARAMETER_INTEGER_ARRAY:
      return "Integer values are: array('q', " +
             listText(v.integer_array_value, [](int64_t i) { return std::to_string(i); }) + ")";
    case Type::PARAMETER_DOUBLE_ARRAY:
      return "Double values are: array('d', " + listText(v.double_array_value, doubleText) + ")";
    case Type::PARAMETER_STRING_ARRAY:
      return "String values are: " +
             listText(v.string_array_value, [](const std::string& s) { return "'" + s + "'"; });
    default:
      return "Parameter not set.";
  }
}

rcl_interfaces::msg::ParameterValue parameterValueFromText(const std::string& text) {
  std::optional<rcl_interfaces::msg::ParameterValue> value;
  try {
    const YAML::Node node = YAML::Load(text);
    if (node.IsScalar()) value = scalarValue(node);
    if (node.IsSequence()) value = listValue(node);
  } catch (const YAML::Exception&) {
    // Not YAML: the text itself.
  }
  if (value) return *value;
  rcl_interfaces::msg::ParameterValue fallback;
  fallback.type = Type::PARAMETER_STRING;
  fallback.string_value = text;
  return fallback;
}

}  // namespace ros_cli
