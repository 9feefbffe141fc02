#pragma once
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "rcl_interfaces/msg/parameter_value.hpp"

namespace rclcpp {

enum ParameterType : uint8_t {
  PARAMETER_NOT_SET = 0,
  PARAMETER_BOOL = 1,
  PARAMETER_INTEGER = 2,
  PARAMETER_DOUBLE = 3,
  PARAMETER_STRING = 4,
  PARAMETER_BYTE_ARRAY = 5,
  PARAMETER_BOOL_ARRAY = 6,
  PARAMETER_INTEGER_ARRAY = 7,
  PARAMETER_DOUBLE_ARRAY = 8,
  PARAMETER_STRING_ARRAY = 9,
};

std::string to_string(ParameterType type);
std::ostream& operator<<(std::ostream& os, ParameterType type);

// Reading a parameter value as a type it does not hold.
class ParameterTypeException : public std::runtime_error {
 public:
  ParameterTypeException(ParameterType expected, ParameterType actual)
      : std::runtime_error("expected [" + to_string(expected) + "] got [" + to_string(actual) +
                           "]") {}
};

class ParameterValue {
 public:
  ParameterValue() = default;
  explicit ParameterValue(bool v) : v_(v) {}
  explicit ParameterValue(int v) : v_(static_cast<int64_t>(v)) {}
  explicit ParameterValue(int64_t v) : v_(v) {}
  explicit ParameterValue(float v) : v_(static_cast<double>(v)) {}
  explicit ParameterValue(double v) : v_(v) {}
  explicit ParameterValue(const std::string& v) : v_(v) {}
  explicit ParameterValue(const char* v) : v_(std::string(v)) {}
  explicit ParameterValue(const std::vector<uint8_t>& v) : v_(v) {}
  explicit ParameterValue(const std::vector<bool>& v) : v_(v) {}
  explicit ParameterValue(const std::vector<int>& v)
      : v_(std::vector<int64_t>(v.begin(), v.end())) {}
  explicit ParameterValue(const std::vector<int64_t>& v) : v_(v) {}
  explicit ParameterValue(const std::vector<float>& v)
      : v_(std::vector<double>(v.begin(), v.end())) {}
  explicit ParameterValue(const std::vector<double>& v) : v_(v) {}
  explicit ParameterValue(const std::vector<std::string>& v) : v_(v) {}
  // Throws std::invalid_argument on an unknown type code.
  explicit ParameterValue(const rcl_interfaces::msg::ParameterValue& value);

  rcl_interfaces::msg::ParameterValue to_value_msg() const;

  ParameterType get_type() const { return static_cast<ParameterType>(v_.index()); }

  template <ParameterType type>
  const auto& get() const {
    if (get_type() != type) {
      throw ParameterTypeException(type, get_type());
    }
    return std::get<static_cast<size_t>(type)>(v_);
  }

  // Typed read; integers come back as int64_t and floating point as double
  // unless a narrower type is asked for, which is converted.
  template <class T>
  decltype(auto) get() const {
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
      return get<PARAMETER_BOOL>();
    } else if constexpr (std::is_same_v<U, int64_t>) {
      return get<PARAMETER_INTEGER>();
    } else if constexpr (std::is_integral_v<U>) {
      return static_cast<U>(get<PARAMETER_INTEGER>());
    } else if constexpr (std::is_same_v<U, double>) {
      return get<PARAMETER_DOUBLE>();
    } else if constexpr (std::is_floating_point_v<U>) {
      return static_cast<U>(get<PARAMETER_DOUBLE>());
    } else if constexpr (std::is_convertible_v<U, std::string>) {
      return get<PARAMETER_STRING>();
    } else if constexpr (std::is_same_v<U, std::vector<uint8_t>>) {
      return get<PARAMETER_BYTE_ARRAY>();
    } else if constexpr (std::is_same_v<U, std::vector<bool>>) {
      return get<PARAMETER_BOOL_ARRAY>();
    } else if constexpr (std::is_same_v<U, std::vector<int64_t>>) {
      return get<PARAMETER_INTEGER_ARRAY>();
    } else if constexpr (std::is_same_v<U, std::vector<int>>) {
      const auto& v = get<PARAMETER_INTEGER_ARRAY>();
      return std::vector<int>(v.begin(), v.end());
    } else if constexpr (std::is_same_v<U, std::vector<double>>) {
      return get<PARAMETER_DOUBLE_ARRAY>();
    } else if constexpr (std::is_same_v<U, std::vector<float>>) {
      const auto& v = get<PARAMETER_DOUBLE_ARRAY>();
      return std::vector<float>(v.begin(), v.end());
    } else if constexpr (std::is_same_v<U, std::vector<std::string>>) {
      return get<PARAMETER_STRING_ARRAY>();
    } else if constexpr (std::is_same_v<U, ParameterValue>) {
      return *this;
    } else {
      static_assert(sizeof(U) == 0, "type not supported by ParameterValue::get");
    }
  }

  bool operator==(const ParameterValue& o) const { return v_ == o.v_; }
  bool operator!=(const ParameterValue& o) const { return !(v_ == o.v_); }

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<uint8_t>,
               std::vector<bool>, std::vector<int64_t>, std::vector<double>,
               std::vector<std::string>>
      v_;
};

// The value in readable form, e.g. "[1, 2]" or "true".
std::string to_string(const ParameterValue& value);

}  // namespace rclcpp
