// The ranges of a parameter descriptor, checked as rclcpp checks them.
#pragma once

#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "rcl_interfaces/msg/set_parameters_result.hpp"
#include "rclcpp/parameter_value.hpp"

namespace rclcpp::detail {

// Successful when `value` lies in the descriptor's integer_range (integers)
// or floating_point_range (doubles): ends included, on a step from
// from_value when step is not 0, doubles compared within 100 ulp. Otherwise
// the reason "Parameter {name} doesn't comply with <kind> range.". Values
// of other types and descriptors without a range always pass.
rcl_interfaces::msg::SetParametersResult CheckParameterRange(
    const rcl_interfaces::msg::ParameterDescriptor& descriptor, const ParameterValue& value);

}  // namespace rclcpp::detail
