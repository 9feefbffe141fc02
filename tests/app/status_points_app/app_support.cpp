#include "app_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "fixture_ros_domain/ros_test_environment.h"

namespace status_points_test {

namespace {

const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new fixture_ros_domain::RosTestEnvironment);

std::shared_ptr<rclcpp::Node> NewNode() {
  static int n = 0;
  return std::make_shared<rclcpp::Node>("status_points_app_" + std::to_string(n++));
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "status_points_XXXXXX").string();
  path_ = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

TestApp::TestApp() : PerceptionApp(NewNode()) {}

bool TestApp::SetUp(const fs::path& dir, const fs::path& root, const std::vector<double>& lidar_xyz,
                    const std::vector<double>& lidar_wxyz) {
  const fs::path urdf = dir / "long_reach_arm.urdf";
  std::ofstream(urdf) << fixture_lidar::LongReachArmUrdf();
  auto& c = config_;
  c.urdf_path = urdf.string();
  c.tool_stl_path = "";
  c.toilet_info_root_path = root.string();
  c.toilet_status_points_save_debug = false;
  c.toilet_status_points_record_input = false;
  c.toilet_status_points_record_path_base = (dir / "records").string();
  c.lidar_in_footprint_xyz = lidar_xyz;
  c.lidar_in_footprint_wxyz = lidar_wxyz;
  c.end_to_flange_T = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  c.toilet_status_points_cloud_service_name =
      "/toilet_status_points_" + std::to_string(::getpid()) + "_" + node_->get_name();
  return InitToiletStatusPoints();
}

fixture_lidar::FrameOptions FrameFor(const fixture_lidar::TaskFolderOptions& task,
                                     const fixture_lidar::ScriptedFrame& f) {
  fixture_lidar::FrameOptions o;
  o.world_T_base = task.map_T_footprint;
  o.map_T_footprint_mapping = task.map_T_footprint;
  o.footprint_T_armbase = task.footprint_T_armbase;
  o.lid_deg = f.lid_deg;
  o.extra_patches = fixture_lidar::ArmPatches(f.joints);
  o.seed = static_cast<uint32_t>(f.stamp * 10);
  return o;
}

std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> XyzOf(const fixture_lidar::LidarFrame& frame) {
  auto out = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
  out->reserve(frame.cloud.size());
  for (const auto& p : frame.cloud.points) {
    if (p.intensity < 5.0f || !std::isfinite(p.x)) continue;
    out->push_back(pcl::PointXYZ(p.x, p.y, p.z));
  }
  return out;
}

sensor_msgs::msg::JointState JointsOf(const fixture_lidar::ScriptedFrame& f) {
  sensor_msgs::msg::JointState js;
  for (size_t i = 0; i < f.joints.size(); ++i) {
    js.name.push_back(fixture_lidar::kArmJoints[i]);
    js.position.push_back(f.joints[i]);
  }
  return js;
}

}  // namespace status_points_test
