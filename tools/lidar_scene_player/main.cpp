// Plays a generated toilet compartment to the compartment status service:
// writes a task folder and the test arm's URDF, publishes the robot pose
// (map <- base_footprint), then per frame of a scripted open or close task a
// lidar cloud and a joint state, and with --call asks the service after each
// frame and prints its answer.
//
//   lidar_scene_player <out_dir> [--task open_lid|close_lid] [--call] [--rate HZ]
//
// Start the node with the printed parameters first.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <pcl_conversions/pcl_conversions.h>
#include <quorvane_arm_perception_srvs/srv/arm_perception_common.hpp>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <tf2_ros/static_transform_broadcaster.h>

#include "fixture_lidar/arm_scene.h"
#include "fixture_lidar/lidar_frame.h"
#include "fixture_lidar/task_folder.h"

namespace {

using namespace std::chrono_literals;
using Srv = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;

struct Options {
  std::string out;
  std::string task = "open_lid";
  bool call = false;
  double rate = 10.0;
};

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ros-args") break;
    if (a == "--task" && i + 1 < argc) {
      o.task = argv[++i];
    } else if (a == "--call") {
      o.call = true;
    } else if (a == "--rate" && i + 1 < argc) {
      o.rate = std::atof(argv[++i]);
    } else if (o.out.empty() && a.rfind("--", 0) != 0) {
      o.out = a;
    } else {
      return false;
    }
  }
  return !o.out.empty() && (o.task == "open_lid" || o.task == "close_lid") && o.rate > 0;
}

void PrintNodeCommand(const std::string& out) {
  std::cout << "start the node with:\n  perception_main --ros-args --params-file <params> \\\n"
            << "    -p arm_perception_node:urdf_path:=" << out << "/arm.urdf \\\n"
            << "    -p arm_perception_node:toilet_info_root_path:=" << out << "/data \\\n"
            << "    -p 'arm_perception_node:lidar_in_footprint_xyz:=[0.15, 0.0, 1.25]' \\\n"
            << "    -p 'arm_perception_node:lidar_in_footprint_wxyz:=[0.0, 0.0, 0.0, 1.0]' \\\n"
            << "    -p 'arm_perception_node:end_to_flange_T:=[1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, "
               "0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0]'\n"
            << "task folder uuid: compartment_a\n";
}

geometry_msgs::msg::TransformStamped RobotPose(const Eigen::Isometry3d& pose) {
  geometry_msgs::msg::TransformStamped t;
  t.header.frame_id = "map";
  t.child_frame_id = "base_footprint";
  const Eigen::Quaterniond q(pose.linear());
  t.transform.translation.x = pose.translation().x();
  t.transform.translation.y = pose.translation().y();
  t.transform.translation.z = pose.translation().z();
  t.transform.rotation.w = q.w();
  t.transform.rotation.x = q.x();
  t.transform.rotation.y = q.y();
  t.transform.rotation.z = q.z();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    std::cerr << "usage: lidar_scene_player <out_dir> [--task open_lid|close_lid] [--call] "
                 "[--rate HZ]\n";
    return 2;
  }
  fixture_lidar::TaskFolderOptions folder;
  const auto truth = fixture_lidar::WriteTaskFolder(o.out + "/data/compartment_a", folder);
  std::ofstream(o.out + "/arm.urdf") << fixture_lidar::LongReachArmUrdf();
  PrintNodeCommand(o.out);

  rclcpp::init(argc, argv);
  auto node = std::make_shared<rclcpp::Node>("lidar_scene_player");
  auto clouds = node->create_publisher<sensor_msgs::msg::PointCloud2>("/lidar_points", 10);
  auto joints = node->create_publisher<sensor_msgs::msg::JointState>("/joint_states", 10);
  tf2_ros::StaticTransformBroadcaster tf(node);
  tf.sendTransform(RobotPose(folder.map_T_footprint));
  auto client = node->create_client<Srv>("/toilet_status_points");
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  if (o.call && !client->wait_for_service(30s)) {
    std::cerr << "service /toilet_status_points not available\n";
    rclcpp::shutdown();
    return 1;
  }
  const bool open = o.task == "open_lid";
  const auto frames =
      fixture_lidar::ScriptLidTask(truth.compartment, open ? 0.0 : 95.0, open ? 95.0 : 0.0);
  for (size_t i = 0; i < frames.size() && rclcpp::ok(); ++i) {
    const auto& f = frames[i];
    fixture_lidar::FrameOptions fo;
    fo.world_T_base = folder.map_T_footprint;
    fo.map_T_footprint_mapping = folder.map_T_footprint;
    fo.lid_deg = f.lid_deg;
    fo.extra_patches = fixture_lidar::ArmPatches(f.joints);
    sensor_msgs::msg::PointCloud2 cloud;
    pcl::toROSMsg(fixture_lidar::RenderLidarFrame(truth.compartment, fo).cloud, cloud);
    cloud.header.frame_id = "lidar";
    cloud.header.stamp = node->now();
    sensor_msgs::msg::JointState js;
    js.header.stamp = cloud.header.stamp;
    for (size_t k = 0; k < f.joints.size(); ++k) {
      js.name.push_back(fixture_lidar::kArmJoints[k]);
      js.position.push_back(f.joints[k]);
    }
    clouds->publish(cloud);
    joints->publish(js);
    std::this_thread::sleep_for(std::chrono::duration<double>(1.0 / o.rate));
    if (!o.call) continue;
    auto req = std::make_shared<Srv::Request>();
    req->request = std::string("req_type: ") + (i == 0 ? "init" : "step") +
                   "\ntask_name: " + o.task + "\nuuid: compartment_a";
    auto future = client->async_send_request(req).future.share();
    while (rclcpp::ok() && future.wait_for(10ms) != std::future_status::ready) {
      executor.spin_once(10ms);
    }
    if (!rclcpp::ok()) break;
    const std::string answer = future.get()->response;
    std::printf("frame %zu lid %.1f deg:\n%s\n", i, f.lid_deg, answer.c_str());
    if (answer.find("status: COMPLETE") != std::string::npos ||
        answer.find("status: FAILURE") != std::string::npos) {
      break;
    }
  }
  rclcpp::shutdown();
  return 0;
}
