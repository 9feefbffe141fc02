#include "parameter_range.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace rclcpp::detail {

namespace {

bool NearlyEqual(double x, double y) {
  return std::abs(x - y) <= std::numeric_limits<double>::epsilon() * std::abs(x + y) * 100.0;
}

rcl_interfaces::msg::SetParametersResult Refused(const std::string& name, const char* kind) {
  rcl_interfaces::msg::SetParametersResult result;
  result.successful = false;
  result.reason = "Parameter {" + name + "} doesn't comply with " + kind + " range.";
  return result;
}

bool IntegerInRange(int64_t v, const rcl_interfaces::msg::IntegerRange& range) {
  if (v == range.from_value || v == range.to_value) return true;
  if (v < range.from_value || v > range.to_value) return false;
  // In unsigned arithmetic: v - from_value cannot overflow there.
  return range.step == 0 ||
         (static_cast<uint64_t>(v) - static_cast<uint64_t>(range.from_value)) % range.step == 0;
}

bool DoubleInRange(double v, const rcl_interfaces::msg::FloatingPointRange& range) {
  if (NearlyEqual(v, range.from_value) || NearlyEqual(v, range.to_value)) return true;
  if (!(v >= range.from_value && v <= range.to_value)) return false;  // NaN too
  if (range.step == 0.0) return true;
  const double steps = std::round((v - range.from_value) / range.step);
  return NearlyEqual(v, range.from_value + steps * range.step);
}

}  // namespace

rcl_interfaces::msg::SetParametersResult CheckParameterRange(
    const rcl_interfaces::msg::ParameterDescriptor& descriptor, const ParameterValue& value) {
  rcl_interfaces::msg::SetParametersResult ok;
  ok.successful = true;
  if (!descriptor.integer_range.empty() && value.get_type() == PARAMETER_INTEGER) {
    return IntegerInRange(value.get<int64_t>(), descriptor.integer_range.front())
               ? ok
               : Refused(descriptor.name, "integer");
  }
  if (!descriptor.floating_point_range.empty() && value.get_type() == PARAMETER_DOUBLE) {
    return DoubleInRange(value.get<double>(), descriptor.floating_point_range.front())
               ? ok
               : Refused(descriptor.name, "floating point");
  }
  return ok;
}

}  // namespace rclcpp::detail
