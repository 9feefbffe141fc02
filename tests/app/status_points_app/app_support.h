// A PerceptionApp on a node of its own, set up for the compartment status
// service with the long-reach test arm, and helpers for generated tasks.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sensor_msgs/msg/joint_state.hpp>

#include "fixture_lidar/arm_scene.h"
#include "fixture_lidar/lidar_frame.h"
#include "fixture_lidar/task_folder.h"
#include "perception_app.h"
#include "toilet_status_points/toilet_status_points.h"

namespace status_points_test {

namespace fs = std::filesystem;
using nuvexia::perception::PerceptionApp;

// A temporary folder removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class TestApp : public PerceptionApp {
 public:
  using PerceptionApp::cloud_queue;
  using PerceptionApp::cloud_subscription;
  using PerceptionApp::config_;
  using PerceptionApp::joint_state_subscription;
  using PerceptionApp::mature_angle_seen;
  using PerceptionApp::need_check;
  using PerceptionApp::plane_rect_publisher;
  using PerceptionApp::ReadingOf;
  using PerceptionApp::ResetToiletTask;
  using PerceptionApp::s0_angle_count;
  using PerceptionApp::s2_bad_count;
  using PerceptionApp::s2_frame_count;
  using PerceptionApp::StepToiletSm;
  using PerceptionApp::toilet_angle_kf;
  using PerceptionApp::toilet_points_engine;
  using PerceptionApp::touch_contact;
  using PerceptionApp::touch_state;

  TestApp();
  // Writes the arm's URDF into `dir`, points the parameters at it and at
  // `root` (toilet_info_root_path) and runs the service set-up, the lidar
  // mounted as given (lidar_in_footprint_xyz / _wxyz).
  bool SetUp(const fs::path& dir, const fs::path& root,
             const std::vector<double>& lidar_xyz = {0.15, 0.0, 1.25},
             const std::vector<double>& lidar_wxyz = {0.0, 0.0, 0.0, 1.0});
};

// Mapping poses of generated task folders and the matching lidar frames.
fixture_lidar::FrameOptions FrameFor(const fixture_lidar::TaskFolderOptions& task,
                                     const fixture_lidar::ScriptedFrame& f);
// Points of a frame as the intake gives them to the engine.
std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> XyzOf(const fixture_lidar::LidarFrame& frame);
sensor_msgs::msg::JointState JointsOf(const fixture_lidar::ScriptedFrame& f);

}  // namespace status_points_test
