# Which ROS 2 client library the node builds on (PERCEPTION_ROS2):
#   humble  a sourced ROS 2 Humble, as in a colcon workspace over it: rclcpp,
#           tf2_ros, cv_bridge, pcl_conversions, message_filters and the
#           message packages from the installation, the node's three interface
#           packages (interfaces/quorvane_*) built beforehand in the same
#           workspace, the package installed as ament expects it;
#   layer   the project's own client layer (compat/ros2) over Fast DDS.
# Left empty: humble where rclcpp can be found, otherwise layer. Both give the
# same target names (rclcpp, tf2, tf2_ros, cv_bridge, pcl_conversions,
# ros2_interfaces), so the rest of the tree builds unchanged on either.
set(PERCEPTION_ROS2 "" CACHE STRING "ROS 2 client: humble or layer (empty: humble when rclcpp is found)")
set_property(CACHE PERCEPTION_ROS2 PROPERTY STRINGS "" humble layer)
set(PERCEPTION_ROS2_MODE ${PERCEPTION_ROS2})
if(NOT PERCEPTION_ROS2_MODE)
  find_package(rclcpp QUIET)
  if(rclcpp_FOUND)
    set(PERCEPTION_ROS2_MODE humble)
  else()
    set(PERCEPTION_ROS2_MODE layer)
  endif()
endif()
if(NOT PERCEPTION_ROS2_MODE MATCHES "^(humble|layer)$")
  message(FATAL_ERROR "PERCEPTION_ROS2 must be humble or layer, not '${PERCEPTION_ROS2}'")
endif()
message(STATUS "ROS 2 client: ${PERCEPTION_ROS2_MODE}")

if(PERCEPTION_ROS2_MODE STREQUAL "humble")
  find_package(ament_cmake REQUIRED)
  # The tests and benchmarks speak to the layer's inside and run where CI
  # runs them, on the layer; a Humble build makes the deliverables only.
  set(PERCEPTION_BUILD_TESTS OFF)
  set(PERCEPTION_BUILD_BENCH OFF)
  # `ros2 run quorvane_arm_perception <program>` looks in lib/<package>/:
  # links there to the programs in bin/, whose run paths stay as they are.
  function(perception_ros2_finish)
    foreach(program perception_main ros_cli lidar_scene_player handle_traj_check)
      if(TARGET ${program})
        install(CODE "
          set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/${PROJECT_NAME}\")
          file(MAKE_DIRECTORY \"\${dir}\")
          file(CREATE_LINK ../../${CMAKE_INSTALL_BINDIR}/${program} \"\${dir}/${program}\" SYMBOLIC)")
      endif()
    endforeach()
    ament_package()
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL perception_ros2_finish)
endif()
