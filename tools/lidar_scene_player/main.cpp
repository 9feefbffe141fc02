// Plays a generated toilet compartment to the compartment status service:
// writes a task folder and the test arm's URDF, publishes the robot pose
// (map <- base_footprint), then per frame of a scripted task a lidar cloud
// and a joint state. With --call it first asks the service to "init" the
// task (which starts the node's subscriptions), then after each frame asks
// for one step and prints the answer, until the task is COMPLETE or FAILURE.
//
//   lidar_scene_player <out_dir> [--task open_lid|close_lid|open_circle|close_circle]
//                      [--call] [--fall-back] [--rate HZ]
//
// --fall-back: the part returns to where the task started once the arm lets
// go, so the task should end in FAILURE. With --call the exit status is 0
// when the task ended as scripted (COMPLETE, or FAILURE with --fall-back)
// with success true in every answer after the init, 1 otherwise, 2 for bad
// arguments. Start the node with the printed parameters first.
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
#include <yaml-cpp/yaml.h>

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
  bool fall_back = false;
  double rate = 10.0;
};

bool KnownTask(const std::string& t) {
  return t == "open_lid" || t == "close_lid" || t == "open_circle" || t == "close_circle";
}

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ros-args") break;
    if (a == "--task" && i + 1 < argc) {
      o.task = argv[++i];
    } else if (a == "--call") {
      o.call = true;
    } else if (a == "--fall-back") {
      o.fall_back = true;
    } else if (a == "--rate" && i + 1 < argc) {
      o.rate = std::atof(argv[++i]);
    } else if (o.out.empty() && a.rfind("--", 0) != 0) {
      o.out = a;
    } else {
      return false;
    }
  }
  return !o.out.empty() && KnownTask(o.task) && o.rate > 0;
}

void PrintNodeCommand(const std::string& out) {
  std::cout << "start the node with:\n  perception_main --ros-args --params-file <params> \\\n"
            << "    -p arm_perception_node:urdf_path:=" << out << "/arm.urdf \\\n"
            << "    -p arm_perception_node:toilet_info_root_path:=" << out << "/data \\\n"
            << "    -p 'arm_perception_node:lidar_in_footprint_xyz:=[0.15, 0.0, 1.25]' \\\n"
            << "    -p 'arm_perception_node:lidar_in_footprint_wxyz:=[0.0, 0.0, 0.0, 1.0]' \\\n"
            << "    -p 'arm_perception_node:end_to_flange_T:=[1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, "
               "0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0]'\n"
            << "task folder uuid: compartment_a\n"
            << std::flush;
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

// The task's frames: the lid or the seat moves; during a seat task the lid
// stands open.
std::vector<fixture_lidar::ScriptedFrame> Script(const Options& o,
                                                 const fixture_lidar::TaskFolderOptions& folder,
                                                 const fixture_lidar::Compartment& c) {
  fixture_lidar::PartTask t;
  const bool open = o.task.rfind("open", 0) == 0;
  t.part = o.task.find("lid") != std::string::npos ? fixture_lidar::kLid : fixture_lidar::kSeat;
  t.other_deg = t.part == fixture_lidar::kLid ? folder.closed_deg : folder.open_deg;
  t.from_deg = open ? folder.closed_deg : 95.0;
  t.to_deg = open ? 95.0 : folder.closed_deg;
  t.fall_back = o.fall_back;
  return fixture_lidar::ScriptPartTask(c, t);
}

class Player {
 public:
  Player(const Options& o, const fixture_lidar::TaskFolderOptions& folder,
         const fixture_lidar::TaskFolderTruth& truth)
      : o_(o),
        folder_(folder),
        truth_(truth),
        node_(std::make_shared<rclcpp::Node>("lidar_scene_player")) {
    clouds_ = node_->create_publisher<sensor_msgs::msg::PointCloud2>("/lidar_points", 10);
    joints_ = node_->create_publisher<sensor_msgs::msg::JointState>("/joint_states", 10);
    tf_ = std::make_shared<tf2_ros::StaticTransformBroadcaster>(node_);
    tf_->sendTransform(RobotPose(folder.map_T_footprint));
    client_ = node_->create_client<Srv>("/toilet_status_points");
    executor_.add_node(node_);
    t0_ = node_->now().seconds();
  }

  bool WaitForService() { return client_->wait_for_service(30s); }

  // The newest subscriptions of the node (made by "init") must have matched
  // before a frame is worth sending.
  bool WaitForReaders() {
    for (int i = 0; i < 200 && rclcpp::ok(); ++i) {
      if (clouds_->get_subscription_count() > 0 && joints_->get_subscription_count() > 0) {
        return true;
      }
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  void Publish(const fixture_lidar::ScriptedFrame& f) {
    fixture_lidar::FrameOptions fo;
    fo.world_T_base = folder_.map_T_footprint;
    fo.map_T_footprint_mapping = folder_.map_T_footprint;
    fo.footprint_T_armbase = folder_.footprint_T_armbase;
    fo.lid_deg = f.lid_deg;
    fo.seat_deg = f.seat_deg;
    fo.extra_patches = fixture_lidar::ArmPatches(f.joints);
    fo.seed = static_cast<uint32_t>(f.stamp * 10);
    sensor_msgs::msg::PointCloud2 cloud;
    pcl::toROSMsg(fixture_lidar::RenderLidarFrame(truth_.compartment, fo).cloud, cloud);
    cloud.header.frame_id = "lidar";
    // Scripted 0.1 s steps from the start, whatever the answers cost.
    cloud.header.stamp = rclcpp::Time(static_cast<int64_t>((t0_ + f.stamp - 100.0) * 1e9));
    sensor_msgs::msg::JointState js;
    js.header.stamp = cloud.header.stamp;
    for (size_t k = 0; k < f.joints.size(); ++k) {
      js.name.push_back(fixture_lidar::kArmJoints[k]);
      js.position.push_back(f.joints[k]);
    }
    clouds_->publish(cloud);
    joints_->publish(js);
  }

  // The answer text, empty when none came.
  std::string Call(const std::string& req_type) {
    auto req = std::make_shared<Srv::Request>();
    req->request = "req_type: " + req_type + "\ntask_name: " + o_.task + "\nuuid: compartment_a";
    auto future = client_->async_send_request(req).future.share();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (rclcpp::ok() && future.wait_for(0ms) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > deadline) return "";
      executor_.spin_once(10ms);
    }
    return rclcpp::ok() ? future.get()->response : "";
  }

 private:
  const Options& o_;
  const fixture_lidar::TaskFolderOptions& folder_;
  const fixture_lidar::TaskFolderTruth& truth_;
  std::shared_ptr<rclcpp::Node> node_;
  rclcpp::Publisher<sensor_msgs::msg::PointCloud2>::SharedPtr clouds_;
  rclcpp::Publisher<sensor_msgs::msg::JointState>::SharedPtr joints_;
  std::shared_ptr<tf2_ros::StaticTransformBroadcaster> tf_;
  rclcpp::Client<Srv>::SharedPtr client_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  double t0_ = 0.0;
};

// Plays the task against the service; the process exit status.
int PlayWithCalls(Player& player, const Options& o,
                  const std::vector<fixture_lidar::ScriptedFrame>& frames) {
  if (!player.WaitForService()) {
    std::cerr << "service /toilet_status_points not available\n";
    return 1;
  }
  const std::string init = player.Call("init");
  std::printf("init:\n%s\n", init.c_str());
  if (!player.WaitForReaders()) {
    std::cerr << "the node did not subscribe to the sensors after init\n";
    return 1;
  }
  std::string status = "IN_PROGRESS";
  int failures = 0;
  size_t answers = 0;
  for (size_t i = 0; i < frames.size() && rclcpp::ok(); ++i) {
    const auto& f = frames[i];
    player.Publish(f);
    std::this_thread::sleep_for(std::chrono::duration<double>(1.0 / o.rate));
    const std::string answer = player.Call("step");
    if (answer.empty()) break;
    ++answers;
    std::printf("frame %zu lid %.1f seat %.1f deg:\n%s\n", i, f.lid_deg, f.seat_deg,
                answer.c_str());
    const YAML::Node a = YAML::Load(answer);
    if (!a["success"] || !a["success"].as<bool>()) ++failures;
    status = a["status"] ? a["status"].as<std::string>() : "IN_PROGRESS";
    if (status == "COMPLETE" || status == "FAILURE") break;
  }
  const std::string expected = o.fall_back ? "FAILURE" : "COMPLETE";
  std::printf("task %s ended %s after %zu step answers, %d failure answers (expected %s)\n",
              o.task.c_str(), status.c_str(), answers, failures, expected.c_str());
  std::fflush(stdout);
  return status == expected && failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    std::cerr << "usage: lidar_scene_player <out_dir> "
                 "[--task open_lid|close_lid|open_circle|close_circle] [--call] [--fall-back] "
                 "[--rate HZ]\n";
    return 2;
  }
  fixture_lidar::TaskFolderOptions folder;
  const auto truth = fixture_lidar::WriteTaskFolder(o.out + "/data/compartment_a", folder);
  std::ofstream(o.out + "/arm.urdf") << fixture_lidar::LongReachArmUrdf();
  PrintNodeCommand(o.out);
  const auto frames = Script(o, folder, truth.compartment);

  rclcpp::init(argc, argv);
  int rc = 0;
  {
    Player player(o, folder, truth);
    if (o.call) {
      rc = PlayWithCalls(player, o, frames);
    } else {
      for (const auto& f : frames) {
        if (!rclcpp::ok()) break;
        player.Publish(f);
        std::this_thread::sleep_for(std::chrono::duration<double>(1.0 / o.rate));
      }
    }
  }
  rclcpp::shutdown();
  return rc;
}
