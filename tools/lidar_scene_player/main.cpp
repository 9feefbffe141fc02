// Plays a generated toilet compartment to the compartment status service:
// writes a task folder and the test arm's URDF, publishes the robot pose
// (map <- base_footprint) as TF reports it, then per frame of a scripted task
// a lidar cloud and a joint state. With --call it first asks the service to
// "init" the task (which starts the node's subscriptions), then after each
// frame asks for one step and prints the answer, until the task is COMPLETE
// or FAILURE. Scene conditions (lidar, mount, robot pose, travel, pace, lost
// clouds, a part the lidar never sees, lost clouds sent lying about their
// size, the other part's angle, creeping stamps, the task started again
// mid-way) are options; see UsageText.
//
// With --call the exit status is 0 when the task ended as scripted
// (FAILURE when the part falls back, the hook slips, the part is left short
// of the middle of its range or is hidden throughout; COMPLETE otherwise)
// with success true in every answer after the init, a step whose cloud was
// dropped being allowed "wait for point cloud timeout" (with
// --lie-when-dropped: "point cloud refused: " and the reason); 1 otherwise;
// 2 for bad arguments. A frame whose cloud or joint state reached the node
// only after its sensor wait is sent again (at most 5 times) and counted
// apart. Start the node with the printed parameters first.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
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
#include "fixture_lidar/scene_conditions.h"
#include "fixture_lidar/task_folder.h"
#include "player_options.h"

namespace {

using namespace std::chrono_literals;
using Srv = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;
using fixture_lidar::SceneFrame;
using scene_player::PlayerOptions;

constexpr char kDroppedCloudAnswer[] = "wait for point cloud timeout";
constexpr char kRefusedCloudAnswer[] = "point cloud refused: ";
constexpr char kJointWaitAnswer[] = "wait for joint_states timeout";
// How often a frame is sent again when the node's sensor wait ran out first.
constexpr int kLateSensorRetries = 5;

// True for an answer that failed only because the node's wait for this
// frame's cloud or joint state ran out.
bool IsSensorWaitAnswer(const std::string& answer) {
  try {
    const YAML::Node a = YAML::Load(answer);
    if (!a.IsMap() || !a["success"] || a["success"].as<bool>() || !a["message"]) return false;
    const std::string message = a["message"].as<std::string>();
    return message == kDroppedCloudAnswer || message == kJointWaitAnswer;
  } catch (const YAML::Exception&) {
    return false;
  }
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

// A cloud whose sizes pass its data by far, as a broken driver or a hostile
// peer may send: the fields of `good`, 16 bytes of data, and rows of 256 MiB
// (one row, or 15) or of 1 GiB, by `kind`.
sensor_msgs::msg::PointCloud2 LyingCloud(const sensor_msgs::msg::PointCloud2& good, size_t kind) {
  sensor_msgs::msg::PointCloud2 cloud;
  cloud.header = good.header;
  cloud.fields = good.fields;
  cloud.is_bigendian = good.is_bigendian;
  cloud.point_step = good.point_step;
  cloud.is_dense = good.is_dense;
  cloud.row_step = kind % 3 == 2 ? (1u << 30) : (256u << 20);
  cloud.height = kind % 3 == 1 ? 15 : 1;
  cloud.width = good.point_step > 0 ? cloud.row_step / good.point_step : cloud.row_step;
  cloud.data.assign(16, 0);
  return cloud;
}

class Player {
 public:
  Player(const PlayerOptions& o, const fixture_lidar::TaskFolderTruth& truth,
         const fixture_lidar::Scene& scene)
      : o_(o), truth_(truth), node_(std::make_shared<rclcpp::Node>("lidar_scene_player")) {
    clouds_ = node_->create_publisher<sensor_msgs::msg::PointCloud2>("/lidar_points", 10);
    joints_ = node_->create_publisher<sensor_msgs::msg::JointState>("/joint_states", 10);
    // The player hears its own clouds: one heard here has gone out to every
    // reader on this host.
    heard_ = node_->create_subscription<sensor_msgs::msg::PointCloud2>(
        "/lidar_points", 10, [this](sensor_msgs::msg::PointCloud2::ConstSharedPtr m) {
          std::lock_guard<std::mutex> lock(mutex_);
          heard_stamp_ = m->header.stamp;
        });
    tf_ = std::make_shared<tf2_ros::StaticTransformBroadcaster>(node_);
    tf_->sendTransform(RobotPose(scene.reported_world_T_base));
    client_ = node_->create_client<Srv>("/toilet_status_points");
    executor_.add_node(node_);
    t0_ = node_->now().seconds();
  }

  bool WaitForService() { return client_->wait_for_service(30s); }

  // The newest subscriptions of the node (made by "init") must have matched
  // before a frame is worth sending; the player's own reader is one of them.
  bool WaitForReaders() {
    for (int i = 0; i < 200 && rclcpp::ok(); ++i) {
      if (clouds_->get_subscription_count() > 1 && joints_->get_subscription_count() > 0) {
        return true;
      }
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  // Publishes the frame (the cloud unless it is dropped) and returns once
  // the frame's period is over and its cloud has gone out.
  void Publish(const SceneFrame& f, double rate_hz) {
    const auto start = std::chrono::steady_clock::now();
    const fixture_lidar::LidarFrame frame =
        fixture_lidar::RenderLidarFrame(truth_.compartment, f.render);
    sensor_msgs::msg::PointCloud2 cloud;
    pcl::toROSMsg(frame.cloud, cloud);
    cloud.header.frame_id = "lidar";
    // Scripted steps from the start, whatever the answers cost.
    cloud.header.stamp = rclcpp::Time(static_cast<int64_t>((t0_ + f.truth.stamp - 100.0) * 1e9));
    sensor_msgs::msg::JointState js;
    js.header.stamp = cloud.header.stamp;
    for (size_t k = 0; k < f.truth.joints.size(); ++k) {
      js.name.push_back(fixture_lidar::kArmJoints[k]);
      js.position.push_back(f.truth.joints[k]);
    }
    // A dropped cloud is not sent, or sent as a lying one.
    const bool lie = f.cloud_dropped && o_.lie_when_dropped;
    if (lie) cloud = LyingCloud(cloud, lies_++);
    if (!f.cloud_dropped || lie) clouds_->publish(cloud);
    joints_->publish(js);
    const auto period = std::chrono::duration<double>(1.0 / rate_hz);
    const auto heard_by = start + period + 5s;
    while ((!f.cloud_dropped || lie) && rclcpp::ok() && !Heard(cloud.header.stamp) &&
           std::chrono::steady_clock::now() < heard_by) {
      executor_.spin_once(5ms);
    }
    std::this_thread::sleep_until(start + period);
  }

  // The answer text, empty when none came.
  std::string Call(const std::string& req_type) {
    auto req = std::make_shared<Srv::Request>();
    req->request =
        "req_type: " + req_type + "\ntask_name: " + o_.scene.task + "\nuuid: compartment_a";
    auto future = client_->async_send_request(req).future.share();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (rclcpp::ok() && future.wait_for(0ms) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > deadline) return "";
      executor_.spin_once(10ms);
    }
    return rclcpp::ok() ? future.get()->response : "";
  }

 private:
  bool Heard(const builtin_interfaces::msg::Time& stamp) {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_stamp_.sec == stamp.sec && heard_stamp_.nanosec == stamp.nanosec;
  }

  const PlayerOptions& o_;
  const fixture_lidar::TaskFolderTruth& truth_;
  std::shared_ptr<rclcpp::Node> node_;
  rclcpp::Publisher<sensor_msgs::msg::PointCloud2>::SharedPtr clouds_;
  rclcpp::Publisher<sensor_msgs::msg::JointState>::SharedPtr joints_;
  rclcpp::Subscription<sensor_msgs::msg::PointCloud2>::SharedPtr heard_;
  std::shared_ptr<tf2_ros::StaticTransformBroadcaster> tf_;
  rclcpp::Client<Srv>::SharedPtr client_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::mutex mutex_;
  builtin_interfaces::msg::Time heard_stamp_;
  double t0_ = 0.0;
  size_t lies_ = 0;
};

// Plays the task against the service; the process exit status.
int PlayWithCalls(Player& player, const PlayerOptions& o, const fixture_lidar::Scene& scene) {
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
  int end_frame = -1;
  int failures = 0;
  int dropped = 0;
  int late = 0;
  size_t answers = 0;
  for (size_t i = 0; i < scene.frames.size() && rclcpp::ok(); ++i) {
    const SceneFrame& f = scene.frames[i];
    std::string answer;
    // On a loaded host a frame that went out may still reach the node after
    // its sensor wait; as a robot's caller would, send it again and ask again.
    // A task started again while the arm carries on: this frame's request
    // is "init", which answers with this frame's step.
    const bool init_again = static_cast<int>(i) == o.scene.init_again_frame;
    for (int attempt = 0; attempt <= kLateSensorRetries; ++attempt) {
      player.Publish(f, o.scene.rate_hz);
      answer = player.Call(init_again ? "init" : "step");
      if (f.cloud_dropped || !IsSensorWaitAnswer(answer)) break;
      ++late;
      std::printf("frame %zu: sensors late, frame sent again\n", i);
    }
    if (answer.empty()) break;
    ++answers;
    const char* cloud_note = !f.cloud_dropped     ? ""
                             : o.lie_when_dropped ? " (cloud sent lying about its size)"
                                                  : " (cloud dropped)";
    std::printf("frame %zu lid %.1f seat %.1f deg%s%s:\n%s\n", i, f.truth.lid_deg, f.truth.seat_deg,
                cloud_note, init_again ? " (init again)" : "", answer.c_str());
    const YAML::Node a = YAML::Load(answer);
    if (!a["success"] || !a["success"].as<bool>()) {
      const std::string message = a["message"] ? a["message"].as<std::string>() : "";
      // A lying cloud must be refused with its reason, a dropped one waited for.
      const bool lost_cloud =
          f.cloud_dropped && (o.lie_when_dropped ? message.rfind(kRefusedCloudAnswer, 0) == 0
                                                 : message == kDroppedCloudAnswer);
      ++(lost_cloud ? dropped : failures);
    }
    status = a["status"] ? a["status"].as<std::string>() : "IN_PROGRESS";
    if (status == "COMPLETE" || status == "FAILURE") {
      end_frame = static_cast<int>(i);
      break;
    }
  }
  const std::string expected = scene.should_fail ? "FAILURE" : "COMPLETE";
  std::printf(
      "task %s ended %s after %zu step answers, %d failure answers, %d %s answers "
      "(expected %s)\n",
      o.scene.task.c_str(), status.c_str(), answers, failures, dropped,
      o.lie_when_dropped ? "refused-cloud" : "dropped-cloud", expected.c_str());
  if (late > 0) std::printf("%d frames sent again after a sensor wait ran out\n", late);
  std::printf("end frame %d, the arm lets go at frame %d\n", end_frame, scene.first_away);
  std::fflush(stdout);
  return status == expected && failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  PlayerOptions o;
  std::string error;
  if (!scene_player::ParsePlayerArgs(argc, argv, o, error)) {
    std::cerr << error << "\n" << scene_player::UsageText();
    return 2;
  }
  const fixture_lidar::TaskFolderOptions& folder = o.folder;
  const auto truth = fixture_lidar::WriteTaskFolder(o.out + "/data/compartment_a", folder);
  std::ofstream(o.out + "/arm.urdf") << fixture_lidar::LongReachArmUrdf();
  scene_player::PrintNodeCommand(std::cout, o);
  const fixture_lidar::Scene scene = fixture_lidar::ScriptScene(folder, truth, o.scene);

  rclcpp::init(argc, argv);
  int rc = 0;
  {
    Player player(o, truth, scene);
    if (o.call) {
      rc = PlayWithCalls(player, o, scene);
    } else {
      for (const auto& f : scene.frames) {
        if (!rclcpp::ok()) break;
        player.Publish(f, o.scene.rate_hz);
      }
    }
  }
  rclcpp::shutdown();
  return rc;
}
