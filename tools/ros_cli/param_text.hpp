// Parameter values as text, both ways, as `ros2 param` reads and prints them:
// "Integer value is: 1", "String values are: ['a', 'b']", "Parameter not
// set." out, and YAML values ("3", "[1.5, 2.0]", "hello") in.
#pragma once

#include <string>

#include "rcl_interfaces/msg/parameter_value.hpp"

namespace ros_cli {

std::string parameterValueText(const rcl_interfaces::msg::ParameterValue& value);

// The value `ros2 param set` sends for `text`: a YAML boolean, integer,
// floating-point number or string, or a list whose items are all of one of
// these kinds. Anything else (a map, a mixed list, text YAML cannot read) is
// sent as the string itself.
rcl_interfaces::msg::ParameterValue parameterValueFromText(const std::string& text);

}  // namespace ros_cli
