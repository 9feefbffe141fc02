#include "param_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace ros_cli
