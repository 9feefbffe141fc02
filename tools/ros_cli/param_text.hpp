// Parameter values as `ros2 param get` prints them ("Integer value is: 1",
// "String values are: ['a', 'b']", "Parameter not set.").
#pragma once

#include <string>

#include "rcl_interfaces/msg/parameter_value.hpp"

namespace ros_cli {

std::string parameterValueText(const rcl_interfaces::msg::ParameterValue& value);

}  // namespace ros_cli
