// What the application's parameters are declared with beyond their value.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include <rcl_interfaces/msg/parameter_descriptor.hpp>

namespace nuvexia::perception {

// Valid run-time task modes: the mode is a key of the task-mode map (an int).
inline constexpr int64_t kTaskModeMin = 0;
inline constexpr int64_t kTaskModeMax = std::numeric_limits<int32_t>::max();

// The descriptor of application parameter `name`, with its one-line
// description. A parameter the node reads once at start is read-only, so a
// set while it runs is refused with rclcpp's reason instead of being taken
// and ignored; task_mode, which the node applies while it runs, accepts sets
// within [kTaskModeMin, kTaskModeMax]. A name the table does not know gets a
// read-only descriptor without description.
rcl_interfaces::msg::ParameterDescriptor AppParameterDescriptor(const std::string& name);

}  // namespace nuvexia::perception
