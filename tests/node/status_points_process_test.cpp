// The compartment status service of perception_main over DDS: a generated
// task folder under a temporary data root, a static robot pose, lidar clouds
// and joint states published by the test, requests as a task node sends them.
#include <gtest/gtest.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include <pcl_conversions/pcl_conversions.h>
#include <quorvane_arm_perception_srvs/srv/arm_perception_common.hpp>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <tf2_ros/static_transform_broadcaster.h>
#include <visualization_msgs/msg/marker_array.hpp>

#include "fixture_lidar/arm_scene.h"
#include "fixture_lidar/lidar_frame.h"
#include "fixture_lidar/task_folder.h"
#include "fixture_ros_domain/ros_test_environment.h"
#include "fixture_wait/wait.h"
#include "node_process.h"

#include <fcntl.h>
#include <sys/prctl.h>

namespace node_test {
namespace {

using namespace std::chrono_literals;
using Srv = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;
using fixture_lidar::ScriptedFrame;

const std::string g_domain = fixture_ros_domain::DomainText();

const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new fixture_ros_domain::RosTestEnvironment);

// A data root with one task folder, an outside folder and a symlink out.
struct Data {
  Data() {
    root = fs::temp_directory_path() / ("status_points_" + std::to_string(::getpid()));
    fs::create_directories(root / "data");
    options.mapping_points = 12000;
    options.part_points = 1500;
    truth = fixture_lidar::WriteTaskFolder((root / "data/compartment_a").string(), options);
    fixture_lidar::WriteTaskFolder((root / "outside").string(), options);
    fs::create_directory_symlink(root / "outside", root / "data/link_out");
    std::ofstream(root / "arm.urdf") << fixture_lidar::LongReachArmUrdf();
  }
  ~Data() { fs::remove_all(root); }
  fs::path root;
  fixture_lidar::TaskFolderOptions options;
  fixture_lidar::TaskFolderTruth truth;
};

std::vector<std::string> NodeArgs(const Data& d) {
  const std::string n = "arm_perception_node:";
  return {"-p",
          n + "urdf_path:=" + (d.root / "arm.urdf").string(),
          "-p",
          n + "toilet_info_root_path:=" + (d.root / "data").string(),
          "-p",
          n + "lidar_in_footprint_xyz:=[0.15, 0.0, 1.25]",
          "-p",
          n + "lidar_in_footprint_wxyz:=[0.0, 0.0, 0.0, 1.0]",
          "-p",
          n + "end_to_flange_T:=[1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, "
              "0.0, 0.0, 0.0, 1.0]"};
}

// The test's side of the conversation: service client, sensor publishers,
// marker counter and the robot pose.
class TaskNode {
 public:
  explicit TaskNode(const Data& d) : node_(std::make_shared<rclcpp::Node>("task_node")) {
    client_ = node_->create_client<Srv>("/toilet_status_points");
    clouds_ = node_->create_publisher<sensor_msgs::msg::PointCloud2>("/lidar_points", 10);
    joints_ = node_->create_publisher<sensor_msgs::msg::JointState>("/joint_states", 10);
    markers_ = node_->create_subscription<visualization_msgs::msg::MarkerArray>(
        "/toilet_status_points/plane_rect", 10,
        [this](visualization_msgs::msg::MarkerArray::ConstSharedPtr m) {
          std::lock_guard<std::mutex> lock(mutex_);
          marker_sizes_.push_back(m->markers.size());
        });
    // The test hears its own clouds as the node's reader does: how often the
    // newest frame has gone out.
    heard_ = node_->create_subscription<sensor_msgs::msg::PointCloud2>(
        "/lidar_points", 10, [this](sensor_msgs::msg::PointCloud2::ConstSharedPtr m) {
          std::lock_guard<std::mutex> lock(mutex_);
          if (m->header.stamp.sec == heard_stamp_.sec &&
              m->header.stamp.nanosec == heard_stamp_.nanosec) {
            ++heard_count_;
          } else {
            heard_stamp_ = m->header.stamp;
            heard_count_ = 1;
          }
        });
    // No task runs yet, so the one reader is the test's own.
    fixture_wait::WaitUntil([this] { return clouds_->get_subscription_count() >= 1; }, 30s);
    tf_ = std::make_shared<tf2_ros::StaticTransformBroadcaster>(node_);
    geometry_msgs::msg::TransformStamped pose;
    pose.header.frame_id = "map";
    pose.child_frame_id = "base_footprint";
    const Eigen::Quaterniond q(d.options.map_T_footprint.linear());
    pose.transform.translation.x = d.options.map_T_footprint.translation().x();
    pose.transform.translation.y = d.options.map_T_footprint.translation().y();
    pose.transform.rotation.w = q.w();
    pose.transform.rotation.z = q.z();
    tf_->sendTransform(pose);
    executor_.add_node(node_);
    spin_ = std::thread([this] {
      while (!stop_) executor_.spin_once(20ms);
    });
  }
  ~TaskNode() {
    StopSensors();
    stop_ = true;
    spin_.join();
  }

  // Publishes the frame's cloud and joint state every `period` (10 Hz unless
  // set) until the next call.
  void Show(const Data& d, const ScriptedFrame& f) {
    StopSensors();
    fixture_lidar::FrameOptions o;
    o.world_T_base = d.options.map_T_footprint;
    o.map_T_footprint_mapping = d.options.map_T_footprint;
    o.lid_deg = f.lid_deg;
    o.seat_deg = f.seat_deg;
    o.extra_patches = fixture_lidar::ArmPatches(f.joints);
    o.seed = static_cast<uint32_t>(f.stamp * 10);
    auto cloud = std::make_shared<sensor_msgs::msg::PointCloud2>();
    pcl::toROSMsg(fixture_lidar::RenderLidarFrame(d.truth.compartment, o).cloud, *cloud);
    cloud->header.frame_id = "lidar";
    cloud->header.stamp.sec = static_cast<int32_t>(f.stamp);
    cloud->header.stamp.nanosec = static_cast<uint32_t>((f.stamp - cloud->header.stamp.sec) * 1e9);
    auto js = std::make_shared<sensor_msgs::msg::JointState>();
    for (size_t i = 0; i < 3; ++i) {
      js->name.push_back(fixture_lidar::kArmJoints[i]);
      js->position.push_back(f.joints[i]);
    }
    sensors_stop_ = false;
    sensors_ = std::thread([this, cloud, js] {
      while (!sensors_stop_) {
        clouds_->publish(*cloud);
        joints_->publish(*js);
        std::this_thread::sleep_for(period_);
      }
    });
    // The node keeps the newest message only: the new frame must have
    // replaced the last one before the next request takes it. A second copy
    // heard here means the first went out to every reader a period ago.
    const builtin_interfaces::msg::Time stamp = cloud->header.stamp;
    fixture_wait::WaitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(mutex_);
          return heard_stamp_.sec == stamp.sec && heard_stamp_.nanosec == stamp.nanosec &&
                 heard_count_ >= 2;
        },
        30s);
  }
  void StopSensors() {
    sensors_stop_ = true;
    if (sensors_.joinable()) sensors_.join();
  }
  void SetPeriod(std::chrono::milliseconds period) { period_ = period; }

  YAML::Node Call(const std::string& text) {
    if (!client_->wait_for_service(fixture_wait::Scaled(60s))) return YAML::Node();
    auto req = std::make_shared<Srv::Request>();
    req->request = text;
    auto future = client_->async_send_request(req).future.share();
    if (future.wait_for(fixture_wait::Scaled(60s)) != std::future_status::ready) {
      return YAML::Node();
    }
    return YAML::Load(future.get()->response);
  }

  // A step: asked again while the answer is that the node's wait for the
  // shown frame's cloud or joint state ran out (the sensors keep sending the
  // frame; on a loaded host a copy may reach the node just after its wait),
  // at most five times.
  YAML::Node CallStep(const std::string& text) {
    YAML::Node a;
    for (int attempt = 0; attempt <= 5; ++attempt) {
      a = Call(text);
      if (!a.IsMap() || !a["success"] || a["success"].as<bool>() || !a["message"]) break;
      const std::string message = a["message"].as<std::string>();
      if (message != "wait for point cloud timeout" && message != "wait for joint_states timeout") {
        break;
      }
    }
    return a;
  }

  // Readers of the clouds besides the test's own.
  size_t CloudReaders() const { return clouds_->get_subscription_count() - 1; }
  std::vector<size_t> MarkerSizes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return marker_sizes_;
  }

 private:
  std::shared_ptr<rclcpp::Node> node_;
  rclcpp::Client<Srv>::SharedPtr client_;
  rclcpp::Publisher<sensor_msgs::msg::PointCloud2>::SharedPtr clouds_;
  rclcpp::Publisher<sensor_msgs::msg::JointState>::SharedPtr joints_;
  rclcpp::Subscription<visualization_msgs::msg::MarkerArray>::SharedPtr markers_;
  rclcpp::Subscription<sensor_msgs::msg::PointCloud2>::SharedPtr heard_;
  std::shared_ptr<tf2_ros::StaticTransformBroadcaster> tf_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::thread spin_;
  std::atomic<bool> stop_{false};
  std::thread sensors_;
  std::atomic<bool> sensors_stop_{true};
  std::chrono::milliseconds period_{100};
  std::mutex mutex_;
  std::vector<size_t> marker_sizes_;
  builtin_interfaces::msg::Time heard_stamp_;
  size_t heard_count_ = 0;
};

bool WaitReaders(TaskNode& t, size_t n) {
  return fixture_wait::WaitUntil([&] { return t.CloudReaders() == n; }, 30s, 50ms);
}

TEST(StatusPointsProcess, FailureAnswersKeepTheNodeAliveAndWriteNothingOutside) {
  Prefix prefix;
  Data data;
  NodeProcess node(prefix, NodeArgs(data), g_domain);
  ASSERT_TRUE(node.WaitReady()) << node.Output();
  TaskNode task(data);
  const std::string out = (data.root / "outside").string();
  struct Case {
    std::string request;
    std::string message;  // prefix of the expected message
    bool parse_error;
  };
  const auto init = [](const std::string& task, const std::string& uuid) {
    return "req_type: init\ntask_name: " + task + "\nuuid: '" + uuid + "'";
  };
  const auto refused = [](const std::string& task, const std::string& uuid) {
    return "SetCloudFolder failed for uuid=" + uuid + " task=" + task;
  };
  const std::vector<Case> cases = {
      {"{not yaml", "request parse failed: ", true},
      {"req_type: init\ntask_name: open_lid", "request parse failed: ", true},
      {"req_type: step\ntask_name: open_lid\nuuid: x", "no task set up", false},
      {init("open_sesame", "compartment_a"), refused("open_sesame", "compartment_a"), false},
      {"req_type: step\ntask_name: open_lid\nuuid: x", "no task set up", false},
      {init("open_lid", "../outside"), refused("open_lid", "../outside"), false},
      {init("open_lid", "a/b"), refused("open_lid", "a/b"), false},
      {init("open_lid", out), refused("open_lid", out), false},
      {init("open_lid", "link_out"), refused("open_lid", "link_out"), false},
      {init("open_lid", "missing"), refused("open_lid", "missing"), false},
      {init("open_lid", "compartment_a"), "wait for point cloud timeout", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const YAML::Node a = task.Call(c.request);
    ASSERT_TRUE(a.IsMap()) << node.Output();
    EXPECT_FALSE(a["success"].as<bool>());
    EXPECT_EQ(a["message"].as<std::string>().rfind(c.message, 0), 0u) << a["message"];
    if (c.parse_error) {
      EXPECT_EQ(a.size(), 4u);
    } else {
      EXPECT_EQ(a["status"].as<std::string>(), "IN_PROGRESS");
      EXPECT_TRUE(a["need_check"].as<bool>());
      EXPECT_FALSE(a["retry_now"].as<bool>());
      EXPECT_FALSE(a["pass_now"].as<bool>());
    }
    EXPECT_EQ(node.WaitExit(0ms), -1) << "node ended";
    if (a["message"].as<std::string>().rfind("SetCloudFolder", 0) == 0) {
      EXPECT_TRUE(WaitReaders(task, 0)) << "subscriptions left after a failed init";
    }
  }
  EXPECT_TRUE(WaitReaders(task, 1));  // the last init succeeded
  EXPECT_FALSE(fs::exists(data.root / "outside/.precomp_cache"));
  EXPECT_TRUE(fs::exists(data.root / "data/compartment_a/.precomp_cache/open_lid"));
}

TEST(StatusPointsProcess, OpenTaskRunsFromInitToComplete) {
  Prefix prefix;
  Data data;
  NodeProcess node(prefix, NodeArgs(data), g_domain);
  ASSERT_TRUE(node.WaitReady()) << node.Output();
  TaskNode task(data);
  const auto frames = fixture_lidar::ScriptLidTask(data.truth.compartment, 0.0, 95.0);
  std::vector<std::string> statuses;
  size_t step_answers = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    task.Show(data, frames[i]);
    const std::string text = "task_name: open_lid\nuuid: compartment_a";
    const YAML::Node a =
        i == 0 ? task.Call("req_type: init\n" + text) : task.CallStep("req_type: step\n" + text);
    ASSERT_TRUE(a.IsMap()) << node.Output();
    statuses.push_back(a["status"].as<std::string>());
    if (!a["success"].as<bool>()) {
      // Only the init may come before the new subscriptions have a cloud; a
      // closed lid lying on its template is an ordinary step.
      EXPECT_EQ(i, 0u) << a["message"];
      EXPECT_EQ(a["message"].as<std::string>(), "wait for point cloud timeout");
      EXPECT_EQ(statuses.back(), "IN_PROGRESS");
      continue;
    }
    ++step_answers;
    EXPECT_EQ(a.size(), 9u);
    if (statuses.back() != "IN_PROGRESS") break;
  }
  task.StopSensors();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "COMPLETE");
  EXPECT_EQ(statuses.size(), 49u);
  EXPECT_TRUE(WaitReaders(task, 0));  // stopped on COMPLETE
  EXPECT_GT(step_answers, 40u);
  fixture_wait::WaitUntil([&] { return task.MarkerSizes().size() >= step_answers; }, 30s, 50ms);
  const auto sizes = task.MarkerSizes();
  EXPECT_EQ(sizes.size(), step_answers);
  for (size_t s : sizes) EXPECT_EQ(s, 3u);
}

// Runs one scripted task from its init to its end (at most the script's
// frames); the status of every answer. Only the init may answer without
// success.
std::vector<std::string> RunTask(TaskNode& task, const Data& d, const std::string& name,
                                 const std::string& uuid,
                                 const std::vector<ScriptedFrame>& frames) {
  std::vector<std::string> statuses;
  for (size_t i = 0; i < frames.size(); ++i) {
    task.Show(d, frames[i]);
    const std::string text = "task_name: " + name + "\nuuid: " + uuid;
    const YAML::Node a =
        i == 0 ? task.Call("req_type: init\n" + text) : task.CallStep("req_type: step\n" + text);
    if (!a.IsMap()) break;
    statuses.push_back(a["status"].as<std::string>());
    if (!a["success"].as<bool>()) {
      EXPECT_EQ(i, 0u) << a["message"];
      continue;
    }
    if (statuses.back() != "IN_PROGRESS") break;
  }
  task.StopSensors();
  return statuses;
}

// No task file the node reads can end it, over DDS with one node: templates
// holding points that are not finite serve all four tasks, a template of 0
// bytes fails its init with the reason, a cached cloud of 0 bytes is rebuilt.
TEST(StatusPointsProcess, DamagedTaskFilesNeverEndTheNode) {
  Prefix prefix;
  Data data;
  fixture_lidar::TaskFolderOptions with_nan = data.options;
  with_nan.non_finite_share = 0.05;
  fixture_lidar::WriteTaskFolder((data.root / "data/compartment_nan").string(), with_nan);
  const fs::path empty_folder = data.root / "data/compartment_empty";
  fixture_lidar::WriteTaskFolder(empty_folder.string(), data.options);
  fs::resize_file(empty_folder / "pcd/close/toilet_mapping_loc.pcd", 0);
  NodeProcess node(prefix, NodeArgs(data), g_domain);
  ASSERT_TRUE(node.WaitReady()) << node.Output();
  TaskNode task(data);
  task.SetPeriod(50ms);

  const YAML::Node refused =
      task.Call("req_type: init\ntask_name: open_lid\nuuid: compartment_empty");
  ASSERT_TRUE(refused.IsMap()) << node.Output();
  EXPECT_FALSE(refused["success"].as<bool>());
  EXPECT_EQ(refused["message"].as<std::string>(),
            "SetCloudFolder failed for uuid=compartment_empty task=open_lid: read cur cloud path " +
                (empty_folder / "pcd/close/toilet_mapping_loc.pcd").string() +
                " failed: empty file (0 bytes)");
  ASSERT_EQ(node.WaitExit(0ms), -1) << node.Output();

  const std::string init_a = "req_type: init\ntask_name: open_lid\nuuid: compartment_a";
  const fs::path cached = data.root / "data/compartment_a/.precomp_cache/open_lid/cur_cloud.pcd";
  ASSERT_TRUE(task.Call(init_a).IsMap());
  ASSERT_GT(fs::file_size(cached), 0u);
  fs::resize_file(cached, 0);
  const YAML::Node rebuilt = task.Call(init_a);
  ASSERT_TRUE(rebuilt.IsMap()) << node.Output();
  EXPECT_EQ(rebuilt["message"].as<std::string>().rfind("SetCloudFolder", 0), std::string::npos);
  EXPECT_TRUE(node.WaitForOutput(
      "cache: load pcd " + cached.string() + " failed: empty file (0 bytes)", 10s))
      << node.Output();
  EXPECT_TRUE(node.WaitForOutput("cache miss for " + (data.root / "data/compartment_a").string() +
                                     " / open_lid, computing from scratch",
                                 10s));
  EXPECT_GT(fs::file_size(cached), 0u);
  ASSERT_EQ(node.WaitExit(0ms), -1) << node.Output();

  const struct {
    const char* name;
    fixture_lidar::Label part;
    bool open;
  } tasks[] = {{"open_lid", fixture_lidar::kLid, true},
               {"close_lid", fixture_lidar::kLid, false},
               {"open_circle", fixture_lidar::kSeat, true},
               {"close_circle", fixture_lidar::kSeat, false}};
  double t0 = 100.0;
  for (const auto& t : tasks) {
    SCOPED_TRACE(t.name);
    fixture_lidar::PartTask script;
    script.part = t.part;
    script.other_deg = t.part == fixture_lidar::kLid ? with_nan.closed_deg : with_nan.open_deg;
    script.from_deg = t.open ? with_nan.closed_deg : 95.0;
    script.to_deg = t.open ? 95.0 : with_nan.closed_deg;
    script.t0 = t0;
    const auto frames = fixture_lidar::ScriptPartTask(data.truth.compartment, script);
    t0 = frames.back().stamp + 1.0;
    const auto statuses = RunTask(task, data, t.name, "compartment_nan", frames);
    ASSERT_FALSE(statuses.empty()) << node.Output();
    EXPECT_EQ(statuses.back(), "COMPLETE") << statuses.size() << " answers";
    ASSERT_EQ(node.WaitExit(0ms), -1) << node.Output();
  }
  EXPECT_NE(node.Output().find("compartment_nan/pcd/close/task_capoutside.pcd: "),
            std::string::npos)
      << "the templates' points without a position were not left out";
}

#ifdef LIDAR_SCENE_PLAYER
// Runs lidar_scene_player with `args` in the test's ROS domain; its exit
// status (-1 when it had to be killed) and its output.
int RunPlayer(const std::vector<std::string>& args, const fs::path& log, std::string& output) {
  std::vector<std::string> argv_s = {LIDAR_SCENE_PLAYER};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execv(argv[0], argv.data());  // the environment carries ROS_DOMAIN_ID
    ::_exit(127);
  }
  ::close(fd);
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + fixture_wait::Scaled(240s);
  int rc = -1;
  while (std::chrono::steady_clock::now() < end) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  if (rc == -1 && ::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  output = text.str();
  return rc;
}

// The four tasks as a user plays them with the project's own tool, under
// conditions a real robot meets: each ends as scripted (COMPLETE, or FAILURE
// when the part falls back after the arm lets go, the hook slips or the part
// is never seen) with success true in every answer after the init but those
// of dropped or refused clouds. One node serves all of
// them, one task after the other; the lidar keeps its standard mount and TF
// the mapping pose, so one start fits every row.
TEST(StatusPointsProcess, ScenePlayerTasksEndAsScripted) {
  Prefix prefix;
  const fs::path out = fs::temp_directory_path() / ("scene_player_" + std::to_string(::getpid()));
  fixture_lidar::WriteTaskFolder((out / "data/compartment_a").string(), {});
  std::ofstream(out / "arm.urdf") << fixture_lidar::LongReachArmUrdf();
  const std::string n = "arm_perception_node:";
  NodeProcess node(prefix,
                   {"-p", n + "urdf_path:=" + (out / "arm.urdf").string(), "-p",
                    n + "toilet_info_root_path:=" + (out / "data").string(), "-p",
                    n + "lidar_in_footprint_xyz:=[0.15, 0.0, 1.25]", "-p",
                    n + "lidar_in_footprint_wxyz:=[0.0, 0.0, 0.0, 1.0]", "-p",
                    n + "end_to_flange_T:=[1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, "
                        "1.0, 0.0, 0.0, 0.0, 0.0, 1.0]"},
                   g_domain);
  struct Row {
    const char* task;
    std::vector<std::string> conditions;
    bool fails;  // the part falls back, the hook slips or the lidar never sees the part
  };
  const Row rows[] = {
      {"open_lid", {"--fan", "80x60", "--rate", "20", "--fall-back"}, true},
      {"close_lid", {"--from", "110", "--rate", "20"}, false},
      {"open_circle", {"--nan-share", "0.2", "--rate", "20"}, false},
      {"close_circle", {"--drop-every", "5", "--rate", "20"}, false},
      {"close_lid", {"--robot-offset", "0.02,0,1", "--tf-unaware", "--rate", "20"}, false},
      {"open_lid", {"--noise", "0.01", "--rate", "20", "--fall-back"}, true},
      // The hook slips off the lid and travels down: never COMPLETE.
      {"close_lid", {"--slip", "--drop-every", "3", "--rate", "20"}, true},
      // The seat edge-on to a coarse fan below the raised lid, at 10 Hz:
      // COMPLETE once the arm has let go, never before.
      {"open_circle", {"--fan", "80x60", "--moving", "60"}, false},
      // A lid the lidar never sees: FAILURE ("no mature angle") the time-out
      // after the hook came to the handle, before the arm lets go.
      {"open_lid", {"--hide", "lid"}, true},
      // Every third cloud lies about its size (rows of 256 MiB or 1 GiB over
      // 16 bytes): refused with its reason, as a lost cloud is waited for.
      {"close_circle", {"--drop-every", "3", "--lie-when-dropped", "--rate", "20"}, false},
      // The seat opened until it leans on the raised lid: one surface to the
      // lidar, read as the seat's since its track arrived there; COMPLETE
      // once the arm has let go.
      {"open_circle", {"--lean-on-lid", "--rate", "20"}, false},
      // The seat let go at 40 degrees (edge-on to the lidar) below a lid
      // standing at 106, 4 degrees short of where it was mapped: the lid is
      // never read as the seat, the task never completes.
      {"open_circle",
       {"--other", "106", "--to", "40", "--moving", "30", "--away", "70", "--rate", "20"},
       true},
      // "init" again at 102 degrees of a lid open (past the approach window),
      // the arm holding the lid at 110 for 0.75 s: COMPLETE only once it lets go.
      {"open_lid", {"--to", "110", "--hold", "15", "--init-again", "41", "--rate", "20"}, false},
      // The task folder's open angle 3 degrees under the raised template the
      // lid stands at. Last: the player writes the folder for its options.
      {"close_lid", {"--from", "110", "--yaml-open", "107", "--rate", "20"}, false},
      // The seat let go 5 degrees short of the lid at 95 falls back unseen
      // for 5 frames: the lid alone meanwhile is no reading of the seat,
      // found where it lands; never COMPLETE.
      {"open_circle",
       {"--other", "95", "--to", "90", "--moving", "30", "--fall-back", "--unseen-after-release",
        "5", "--away", "15", "--rate", "20"},
       true},
      // The seat leaning on a lid raised to 114, past the seat's range:
      // read there, COMPLETE once the arm has let go.
      {"open_circle", {"--other", "114", "--lean-on-lid", "--rate", "20"}, false},
      // The seat let go leaning on a lid at 102 (one surface with it to the
      // lidar) falls back unseen for 5 frames, on the 80x60 fan: the lid's
      // points alone are no reading of it; found where it lands, never
      // COMPLETE.
      {"open_circle",
       {"--other", "102", "--lean-on-lid", "--fan", "80x60", "--fall-back",
        "--unseen-after-release", "5", "--away", "15", "--rate", "20"},
       true},
      // A task folder without the lid's template, the seat let go at 40
      // below a lid at 90: never read where the lid may stand, never COMPLETE.
      {"open_circle",
       {"--without-template", "task_capinside.pcd", "--other", "90", "--to", "40", "--moving", "20",
        "--away", "70", "--fan", "80x60", "--rate", "20"},
       true},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {out.string(), "--task", row.task, "--call"};
    args.insert(args.end(), row.conditions.begin(), row.conditions.end());
    std::string trace;
    for (size_t i = 1; i < args.size(); ++i) trace += " " + args[i];
    SCOPED_TRACE(trace);
    std::string output;
    const int rc = RunPlayer(args, out / "player.log", output);
    const size_t summary = output.rfind("task ");
    std::printf("player%s: %s", trace.c_str(),
                summary == std::string::npos ? "no summary\n" : output.c_str() + summary);
    const std::string ended =
        std::string("task ") + row.task + " ended " + (row.fails ? "FAILURE" : "COMPLETE");
    // Only once the arm has let go may the part's rest decide the task (a
    // hook that slipped off, or a part never seen, may fail it before).
    auto has = [&row](const char* option) {
      return std::find(row.conditions.begin(), row.conditions.end(), option) !=
             row.conditions.end();
    };
    const bool slips = has("--slip") || has("--hide");
    int end_frame = -1, let_go_frame = 0;
    const size_t end_line = output.find("end frame ");
    const bool after_let_go =
        end_line != std::string::npos &&
        std::sscanf(output.c_str() + end_line, "end frame %d, the arm lets go at frame %d",
                    &end_frame, &let_go_frame) == 2 &&
        (end_frame >= let_go_frame || slips);
    const bool as_scripted = rc == 0 && output.find(ended) != std::string::npos &&
                             output.find(", 0 failure answers") != std::string::npos &&
                             after_let_go;
    EXPECT_TRUE(as_scripted) << "exit status " << rc << "\n" << output;
    if (has("--hide")) {
      EXPECT_NE(node.Output().find("no mature angle → FAILURE retry"), std::string::npos);
    }
    ASSERT_EQ(node.WaitExit(0ms), -1) << node.Output();
  }
  fs::remove_all(out);
}
#endif

}  // namespace
}  // namespace node_test
