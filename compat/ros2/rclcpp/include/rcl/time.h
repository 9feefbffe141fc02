// Clock and time-jump types of the ROS 2 C layer, as rclcpp exposes them.
#pragma once
#include <cstdint>

typedef int64_t rcl_time_point_value_t;
typedef int64_t rcl_duration_value_t;

typedef enum rcl_clock_type_e {
  RCL_CLOCK_UNINITIALIZED = 0,
  RCL_ROS_TIME,
  RCL_SYSTEM_TIME,
  RCL_STEADY_TIME
} rcl_clock_type_t;

typedef struct rcl_duration_s {
  rcl_duration_value_t nanoseconds;
} rcl_duration_t;

typedef enum rcl_clock_change_e {
  RCL_ROS_TIME_NO_CHANGE = 1,
  RCL_ROS_TIME_ACTIVATED = 2,
  RCL_ROS_TIME_DEACTIVATED = 3,
  RCL_SYSTEM_TIME_NO_CHANGE = 4
} rcl_clock_change_t;

typedef struct rcl_time_jump_s {
  rcl_clock_change_t clock_change;
  rcl_duration_t delta;
} rcl_time_jump_t;

typedef struct rcl_jump_threshold_s {
  // Call on ROS time being switched on or off.
  bool on_clock_change;
  // Call on forward jumps larger than this (0 disables).
  rcl_duration_t min_forward;
  // Call on backward jumps larger in size than this (a negative value; 0 disables).
  rcl_duration_t min_backward;
} rcl_jump_threshold_t;
