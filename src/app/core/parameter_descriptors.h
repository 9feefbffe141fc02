// What the application's parameters are declared with beyond their value.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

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

// Narrows `d` to the values a member of type T holds where the ROS type is
// wider: an int member (ROS integers have 64 bits) to the int range, a float
// member (ROS doubles) to the finite floats. A range already set stays; other
// member types leave `d` as it is. A start value outside is refused like one
// of the wrong type instead of wrapping round or becoming infinite.
template <class T>
void LimitToMemberType(rcl_interfaces::msg::ParameterDescriptor& d) {
  if constexpr (std::is_same_v<T, int>) {
    if (!d.integer_range.empty()) return;
    rcl_interfaces::msg::IntegerRange range;
    range.from_value = std::numeric_limits<int>::min();
    range.to_value = std::numeric_limits<int>::max();
    range.step = 1;
    d.integer_range.push_back(range);
  } else if constexpr (std::is_same_v<T, float>) {
    if (!d.floating_point_range.empty()) return;
    rcl_interfaces::msg::FloatingPointRange range;
    range.from_value = -std::numeric_limits<float>::max();
    range.to_value = std::numeric_limits<float>::max();
    range.step = 0.0;
    d.floating_point_range.push_back(range);
  }
}

}  // namespace nuvexia::perception
