// perception_main started as a user starts it, observed over the middleware.
#include <gtest/gtest.h>

#include "fixture_ros_domain/ros_test_environment.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <quorvane_arm_perception_srvs/srv/arm_perception_common.hpp>
#include <quorvane_nuvexia_sys_msgs/msg/monitor.hpp>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <rcl_interfaces/srv/get_parameter_types.hpp>
#include <rcl_interfaces/srv/get_parameters.hpp>
#include <rcl_interfaces/srv/set_parameters.hpp>
#include <rcl_interfaces/srv/set_parameters_atomically.hpp>
#include <thread>

#include "fixture_parameter_requests/parameter_requests.h"
#include "node_process.h"

namespace node_test {
namespace {

using namespace std::chrono_literals;
using Monitor = quorvane_nuvexia_sys_msgs::msg::Monitor;

const std::string g_domain = fixture_ros_domain::DomainText();

const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new fixture_ros_domain::RosTestEnvironment);

// Collects the heartbeats of the node on "/heart_beat".
class HeartbeatListener {
 public:
  explicit HeartbeatListener(const rclcpp::QoS& qos = rclcpp::QoS(10))
      : node_(std::make_shared<rclcpp::Node>("heartbeat_listener")) {
    sub_ =
        node_->create_subscription<Monitor>("/heart_beat", qos, [this](const Monitor::SharedPtr m) {
          std::lock_guard<std::mutex> lock(mutex_);
          beats_.push_back(*m);
        });
    executor_.add_node(node_);
    thread_ = std::thread([this] {
      while (!stop_) executor_.spin_once(50ms);
    });
  }
  ~HeartbeatListener() {
    stop_ = true;
    thread_.join();
  }
  std::vector<Monitor> Beats() {
    std::lock_guard<std::mutex> lock(mutex_);
    return beats_;
  }
  // Writers on "/heart_beat" that this process's participant knows of.
  size_t Publishers() const { return node_->count_publishers("/heart_beat"); }
  // Those of them whose offer matched this subscription.
  size_t MatchedPublishers() const { return sub_->get_publisher_count(); }
  // Waits for `n` beats, at most `limit` (stretched for slow runs).
  bool WaitFor(size_t n, std::chrono::milliseconds limit) {
    return fixture_wait::WaitUntil([&] { return Beats().size() >= n; }, limit, 50ms);
  }

 private:
  std::shared_ptr<rclcpp::Node> node_;
  rclcpp::Subscription<Monitor>::SharedPtr sub_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::mutex mutex_;
  std::vector<Monitor> beats_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double Seconds(const builtin_interfaces::msg::Time& t) { return t.sec + t.nanosec * 1e-9; }

// A participant that ends without a word stays in its peers' graph until its
// lease (Fast DDS: 20 s) runs out; one that leaves in order is gone at once.
// Half the lease tells the two apart however loaded the host is, so this
// bound is not stretched for slow runs.
template <class Done>
bool LeftTheGraph(Done done) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(PerceptionMain, HeartbeatAboutOncePerSecondCarryingTheNodeName) {
  Prefix prefix;
  HeartbeatListener listener;
  NodeProcess node(prefix, {}, g_domain);
  ASSERT_TRUE(node.WaitReady()) << node.Output();
  ASSERT_TRUE(listener.WaitFor(6, 60s)) << node.Output();
  const auto beats = listener.Beats();
  for (size_t i = 0; i < beats.size(); ++i) {
    EXPECT_EQ(beats[i].node_name, "arm_perception_node");
    EXPECT_EQ(beats[i].frame_id, "");
    EXPECT_EQ(beats[i].status, 0);
    EXPECT_EQ(beats[i].message, "");
    if (i > 0) {
      EXPECT_GT(Seconds(beats[i].stamp), Seconds(beats[i - 1].stamp));
    }
  }
  // A late tick may be followed by an early one; the mean period is what
  // counts. The first beat, sent while the process still starts, is left out.
  const double mean_gap =
      (Seconds(beats.back().stamp) - Seconds(beats[1].stamp)) / (beats.size() - 2);
  EXPECT_GT(mean_gap, 0.75);
  EXPECT_LT(mean_gap, 1.5);
  const std::string out = node.Output();
  EXPECT_NE(out.find("command: " PERCEPTION_MAIN " --ros-args --params-file "), std::string::npos);
  for (const char* line :
       {"ReadParam successfully", "InitBuffer successfully", "InitOhters successfully",
        "InitHeartBeatTimer successfully", "StartThread successfully",
        "The size of threads map is 0",
        "tf auto reset config: enable=0, backward_jump_sec=0.500, cache_time=10.000",
        // The shipped configuration names the stand-in arm, and says so once.
        "[WARN] urdf_path names the stand-in arm "
        "package://fixture_arm_description/urdf/arm.urdf; set it to the robot's description"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
}

// Subscribers that come late get no beat written before they subscribed,
// whatever durability they ask for: the heartbeat's writer offers VOLATILE,
// as a Humble node's does, so one that asks for TRANSIENT_LOCAL is not
// matched and gets no beat at all, although the writer keeps each beat
// until it is acknowledged. The node has beaten before they come; one that
// subscribes with VOLATILE gets the beats from then on.
TEST(PerceptionMain, LateSubscribersGetNoBeatWrittenBeforeTheySubscribed) {
  Prefix prefix;
  HeartbeatListener early;
  NodeProcess node(prefix, {}, g_domain);
  ASSERT_TRUE(node.WaitReady()) << node.Output();
  ASSERT_TRUE(early.WaitFor(3, 60s)) << node.Output();
  const double subscribed =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  HeartbeatListener late_kept(rclcpp::QoS(10).transient_local());
  HeartbeatListener late_volatile;
  ASSERT_TRUE(late_volatile.WaitFor(2, 60s)) << node.Output();
  for (const Monitor& beat : late_volatile.Beats()) {
    EXPECT_EQ(beat.node_name, "arm_perception_node");
    // Half a period of margin keeps a beat written as they subscribed from
    // counting as an old one.
    EXPECT_GT(Seconds(beat.stamp), subscribed - 0.5)
        << "a beat " << subscribed - Seconds(beat.stamp) << " s older than the subscription";
  }
  EXPECT_TRUE(late_kept.Beats().empty()) << late_kept.Beats().size() << " beats";
  EXPECT_EQ(late_kept.MatchedPublishers(), 0u);
}

// SIGINT ends the process with the signal number, SIGTERM with 0; both
// after an orderly stop, so that the node's peers see it leave the graph.
// Both are sent to a running node: started, and spinning (its first beat).
TEST(PerceptionMain, SignalsEndTheNodeWithTheirStatus) {
  struct Case {
    int signo;
    int status;
  };
  const Case cases[] = {{SIGINT, 2}, {SIGTERM, 0}};
  Prefix prefix;
  for (const auto& c : cases) {
    HeartbeatListener listener;
    NodeProcess node(prefix, {}, g_domain);
    ASSERT_TRUE(node.WaitReady()) << node.Output();
    ASSERT_TRUE(listener.WaitFor(1, 60s)) << node.Output();
    ASSERT_EQ(listener.Publishers(), 1u);
    node.Signal(c.signo);
    const int status = node.WaitExit(60s);
    ASSERT_NE(status, -1) << "still running after signal " << c.signo;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.signo;
    EXPECT_TRUE(LeftTheGraph([&] { return listener.Publishers() == 0; })) << c.signo;
    const std::string out = node.Output();
    for (const char* crash : {"Segmentation fault", "terminate called", "Aborted", "core dumped"}) {
      EXPECT_EQ(out.find(crash), std::string::npos) << out;
    }
  }
}

// Each case breaks one start-up step through the parameters alone. Overrides
// name the node: entries for the node in the parameter file outrank "/**".
TEST(PerceptionMain, FailedStartupStepLogsAndExits255WithoutHeartbeat) {
  struct Case {
    const char* step;
    std::vector<std::string> args;
    const char* before;  // a line the steps before it leave
  };
  const std::vector<Case> cases = {
      {"ReadParam",
       {"-p", "arm_perception_node:camera_topics:=[/cam/image_raw]"},
       "tf auto reset config"},
      {"ReadParam",
       {"-p", "arm_perception_node:use_toilet_seg:=true", "-p",
        "arm_perception_node:ai_engine_bowlmask_config_path:=none.yaml"},
       "tf auto reset config"},
      {"InitOthers",
       {"-p", "arm_perception_node:is_read_camera_info_from_topic:=true"},
       "InitBuffer successfully"},
  };
  Prefix prefix;
  for (const auto& c : cases) {
    HeartbeatListener listener;
    NodeProcess node(prefix, c.args, g_domain);
    const int status = node.WaitExit(60s);
    const std::string out = node.Output();
    ASSERT_NE(status, -1) << c.step << " still running:\n" << out;
    ASSERT_TRUE(WIFEXITED(status)) << c.step;
    EXPECT_EQ(WEXITSTATUS(status), 255) << c.step;
    // The log reached the file although the process left without clean-up.
    EXPECT_NE(out.find(std::string(c.step) + " Failed."), std::string::npos) << out;
    EXPECT_NE(out.find(c.before), std::string::npos) << out;
    EXPECT_EQ(out.find("InitHeartBeatTimer successfully"), std::string::npos) << out;
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(listener.Beats().empty()) << c.step;
  }
}

TEST(PerceptionMain, StartsOnceCameraInformationArrives) {
  Prefix prefix;
  auto driver = std::make_shared<rclcpp::Node>("camera_driver");
  auto pub = driver->create_publisher<sensor_msgs::msg::CameraInfo>("/cam/color/camera_info",
                                                                    rclcpp::QoS(10));
  auto depth_pub = driver->create_publisher<sensor_msgs::msg::CameraInfo>("/cam/depth/camera_info",
                                                                          rclcpp::QoS(10));
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    while (!stop) {
      sensor_msgs::msg::CameraInfo info;
      info.header.frame_id = "cam_color_optical_frame";
      info.width = 640;
      info.height = 480;
      info.k = {600, 0, 320, 0, 600, 240, 0, 0, 1};
      pub->publish(info);
      info.header.frame_id = "cam_depth_optical_frame";
      depth_pub->publish(info);
      std::this_thread::sleep_for(100ms);
    }
  });
  HeartbeatListener listener;
  NodeProcess node(prefix,
                   {"-p", "arm_perception_node:is_read_camera_info_from_topic:=true", "-p",
                    "arm_perception_node:camera_topics:=[/cam/color/image_raw]"},
                   g_domain);
  EXPECT_TRUE(node.WaitReady()) << node.Output();
  EXPECT_TRUE(listener.WaitFor(1, 60s)) << node.Output();
  stop = true;
  publisher.join();
}

bool HasCrash(const std::string& out) {
  for (const char* crash : {"Segmentation fault", "terminate called", "Aborted", "core dumped"}) {
    if (out.find(crash) != std::string::npos) return true;
  }
  return false;
}

// Camera information that never comes keeps the node waiting in InitOthers;
// SIGINT at any point of the start-up must end it with status 2, never with
// the failed-start status that the aborted wait leads to. The wait gives up
// after five seconds of its own: a late point that a slow run only reaches
// after that finds the node gone as a failed start, and is not probed.
TEST(PerceptionMain, SigintDuringStartupAlwaysExitsWithTwo) {
  struct Point {
    const char* after;  // a line the start-up has logged
    int delay_ms;
  };
  const std::vector<Point> points = {
      {"tf auto reset config", 0},       {"ReadParam successfully", 0},
      {"InitBuffer successfully", 0},    {"InitBuffer successfully", 20},
      {"InitBuffer successfully", 100},  {"InitBuffer successfully", 300},
      {"InitBuffer successfully", 700},  {"InitBuffer successfully", 1500},
      {"InitBuffer successfully", 3000}, {"InitBuffer successfully", 4500},
  };
  Prefix prefix;
  // Each node listens to /tf from its first start-up step on; the most seen
  // at once shows that this process saw them.
  auto observer = std::make_shared<rclcpp::Node>("startup_graph_observer");
  std::atomic<size_t> most_tf_readers{0};
  std::atomic<bool> observing{true};
  std::thread sampler([&] {
    while (observing) {
      most_tf_readers = std::max(most_tf_readers.load(), observer->count_subscribers("/tf"));
      std::this_thread::sleep_for(20ms);
    }
  });
  // All points at once: each node waits in its own start-up.
  std::vector<std::unique_ptr<NodeProcess>> nodes;
  for (size_t i = 0; i < points.size(); ++i) {
    nodes.push_back(std::make_unique<NodeProcess>(
        prefix,
        std::vector<std::string>{"-p", "arm_perception_node:is_read_camera_info_from_topic:=true",
                                 "-p",
                                 "arm_perception_node:camera_topics:=[/slow/color/image_raw]"},
        g_domain));
  }
  std::vector<std::thread> senders;
  std::vector<int> statuses(points.size(), -1);
  std::vector<bool> reached(points.size(), false);
  std::vector<bool> gave_up(points.size(), false);  // ended before the signal
  for (size_t i = 0; i < points.size(); ++i) {
    senders.emplace_back([&, i] {
      reached[i] = nodes[i]->WaitForOutput(points[i].after, 60s);
      std::this_thread::sleep_for(std::chrono::milliseconds(points[i].delay_ms));
      gave_up[i] = nodes[i]->Ended();
      if (!gave_up[i]) nodes[i]->Signal(SIGINT);
      statuses[i] = nodes[i]->WaitExit(60s);
    });
  }
  for (auto& t : senders) t.join();
  observing = false;
  sampler.join();
  size_t probed = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const std::string out = nodes[i]->Output();
    const std::string where =
        std::string(points[i].after) + " +" + std::to_string(points[i].delay_ms) + " ms\n" + out;
    ASSERT_TRUE(reached[i]) << where;
    ASSERT_NE(statuses[i], -1) << where;
    ASSERT_TRUE(WIFEXITED(statuses[i])) << where;
    EXPECT_FALSE(HasCrash(out)) << where;
    if (gave_up[i]) {
      EXPECT_EQ(WEXITSTATUS(statuses[i]), 255) << where;
      EXPECT_NE(out.find("get camera info"), std::string::npos) << where;
      continue;
    }
    ++probed;
    EXPECT_EQ(WEXITSTATUS(statuses[i]), 2) << where;
  }
  EXPECT_GT(probed, 0u);
  // An interrupted start-up stops in order too: no node stays in the graph
  // (a start that gave up on its own leaves without a word, and is skipped).
  EXPECT_GT(most_tf_readers.load(), 0u);
  if (std::find(gave_up.begin(), gave_up.end(), true) == gave_up.end()) {
    EXPECT_TRUE(LeftTheGraph([&] { return observer->count_subscribers("/tf") == 0; }));
  }
}

// The shipped parameter file holds for the node under another name or in
// another namespace: it starts, and SIGINT still ends it with 2.
TEST(PerceptionMain, ShippedParametersApplyUnderAnyNameOrNamespace) {
  const std::vector<std::vector<std::string>> renames = {{"-r", "__ns:=/robot1"},
                                                         {"-r", "__node:=perception"},
                                                         {"-r", "__ns:=/a/b", "-r", "__node:=p"}};
  Prefix prefix;
  std::vector<std::unique_ptr<NodeProcess>> nodes;
  for (const auto& args : renames) {
    nodes.push_back(std::make_unique<NodeProcess>(prefix, args, g_domain));
  }
  for (size_t i = 0; i < renames.size(); ++i) {
    const std::string what = renames[i].back();
    ASSERT_TRUE(nodes[i]->WaitReady()) << what << "\n" << nodes[i]->Output();
    EXPECT_NE(
        nodes[i]->Output().find("Read camera_topics Success Value Is /camera/color/image_raw, ."),
        std::string::npos)
        << what;
    nodes[i]->Signal(SIGINT);
    const int status = nodes[i]->WaitExit(60s);
    ASSERT_NE(status, -1) << what;
    ASSERT_TRUE(WIFEXITED(status)) << what;
    EXPECT_EQ(WEXITSTATUS(status), 2) << what;
  }
}

// Bad arguments and environment end the start-up with one ERROR line naming
// what was refused and why, and the failed-start status, never an abort.
TEST(PerceptionMain, BadArgumentsGiveOneErrorLineAndExit255) {
  Prefix prefix;
  // A path whose folder's name speaks of a secret: the yaml-cpp error and its
  // line stay in the line.
  fs::create_directories(prefix.root() / "auth");
  const fs::path broken = prefix.root() / "auth" / "params.yaml";
  std::ofstream(broken) << "arm_perception_node:\n  ros__parameters:\n    a: [1, 2\n";
  struct Row {
    std::vector<std::string> args;
    std::string domain;
    std::string named;  // the refused argument, as the ERROR line must name it
  };
  const std::vector<Row> rows = {
      {{"--params-file", "/nonexistent/params.yaml"}, g_domain, "/nonexistent/params.yaml"},
      {{"--params-file", broken.string()},
       g_domain,
       "'" + broken.string() + "': yaml-cpp: error at line 4, column 1"},
      {{"--params-file", prefix.root().string()}, g_domain, prefix.root().string()},
      {{"-p", "foo"}, g_domain, "-p foo"},
      {{"-p", "x:=[]"}, g_domain, "-p x:=[]"},
      {{"--params-file"}, g_domain, "--params-file"},
      {{"-r", "bad"}, g_domain, "-r bad"},
      // The refused value is quoted with its login and token masked.
      {{"-p", "arm_perception_node:loc_url:=[http://Ru2:Bd5@h Authorization: Bearer Be4rTk7Q"},
       g_domain,
       "'[http://***@h Authorization: Bearer ***'"},
      // The refused argument echoes a value the command line registered.
      {{"-p", "arm_perception_node:x:=password: Xq7Wm2"},
       g_domain,
       "'-p arm_perception_node:x:=password: ***'"},
      {{}, "999", "ROS_DOMAIN_ID"},
  };
  std::vector<std::unique_ptr<NodeProcess>> nodes;
  for (const auto& r : rows)
    nodes.push_back(std::make_unique<NodeProcess>(prefix, r.args, r.domain));
  for (size_t i = 0; i < rows.size(); ++i) {
    const int status = nodes[i]->WaitExit(60s);
    const std::string out = nodes[i]->Output();
    ASSERT_NE(status, -1) << rows[i].named << " still running:\n" << out;
    ASSERT_TRUE(WIFEXITED(status)) << rows[i].named << "\n" << out;
    EXPECT_EQ(WEXITSTATUS(status), 255) << rows[i].named << "\n" << out;
    EXPECT_FALSE(HasCrash(out)) << out;
    std::vector<std::string> errors;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("[ERROR]") != std::string::npos) errors.push_back(line);
    }
    ASSERT_EQ(errors.size(), 1u) << rows[i].named << "\n" << out;
    EXPECT_NE(errors[0].find(rows[i].named), std::string::npos) << errors[0];
    EXPECT_EQ(out.find("Bd5"), std::string::npos) << out;
    EXPECT_EQ(out.find("Be4rTk7Q"), std::string::npos) << out;
    EXPECT_EQ(out.find("Xq7Wm2"), std::string::npos) << out;
  }
}

// Asks the compartment status service, which every start serves, and
// returns its answer ("" when none came).
std::string AskStatusPoints(const std::string& request) {
  using Srv = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;
  auto node = std::make_shared<rclcpp::Node>("status_points_asker");
  auto client = node->create_client<Srv>("/toilet_status_points");
  if (!client->wait_for_service(fixture_wait::Scaled(60s))) return "";
  auto req = std::make_shared<Srv::Request>();
  req->request = request;
  auto future = client->async_send_request(req).future.share();
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  if (executor.spin_until_future_complete(future, fixture_wait::Scaled(60s)) !=
      rclcpp::FutureReturnCode::SUCCESS) {
    return "";
  }
  return future.get()->response;
}

// Secrets from a parameter file, by -p and in request fields never reach
// standard output or error, also where a line echoes them away from their
// structure: the compartment library refusing a root or a compartment id,
// the flow trace naming its file. The passwords that hold a blank and a '/'
// are hidden there only because the node registered them where it read
// them. Texts that only look like credentials are shown as given.
TEST(PerceptionMain, SecretsFromParametersArgumentsAndRequestsNeverReachTheLog) {
  Prefix prefix;
  const fs::path params = prefix.root() / "urls.yaml";
  std::ofstream(params)
      << "arm_perception_node:\n  ros__parameters:\n"
         "    loc_url: \"http://Ru2x:Lp3 Zr5/Kc7,Jp4@[fe80::1%25eth0]:8080/loc?token=Tk9q\"\n"
         "    dirty_detection_url: \"Du5x:Dp4x@10.0.0.8:8080/d?password=Dq6x\"\n"
         "    twist_topic: http://Tu1x:pa_Tp2://Tw3x@10.0.0.9/loc\n"
         "    main_depth_topic: https://Cu4x:Cs5x #Cr6@10.0.0.10\n"
         "    adaptive_world_frame: \"https://Au1x:Zq7x ab://Xw9k@10.0.0.13/loc\"\n"
         "    imu_euler_topic: \"password: Ya7q\"\n"
         "    loc_color_camera_topic: \"- password: &pw Yl9q\"\n"
         "    loc_depth_camera_topic: |\n"
         "      secret: >-\n"
         "        Sb3q\n"
         "      host: kept_host\n"
         "    dirty_status_color_camera_topic: \"Authorization: Basic Qk2xYWJj==\"\n"
         "    dirty_detection_service_name: '{\"password\" : \"Js8q\", \"n\" : 1}'\n"
         "    workflow_path: \"http://Wu1x:Wp2x Wp3x/f@10.0.0.15/flow.yaml\"\n"
         "    toilet_info_root_path: \"http://Tr1x:Tr2x Tr3x/r@10.0.0.12/root\"\n"
         "    camera_topics: [\"/camera/color/image_raw\", "
         "\"http://Cu7x:Cp8x@10.0.0.14/color/x\"]\n"
         // Texts that only look like credentials.
         "    aruco_world_frame: \"config/params.yaml#section\"\n"
         "    record_toilet_detection_path_base: \"[12:30:45] task started by "
         "alice@example.com\"\n"
         "    loc_res_topic: \"http://loc-server:port_unset/dirt\"\n"
         "    record_dirty_detection_path_base: \"http://10.0.0.7:8080: Connection refused\"\n"
         "    adaptive_script_path: \"POST https://loc.example.com: timeout, report to "
         "ops@example.com\"\n"
         "    dirty_status_depth_camera_topic: \"fe80::1 00:1A:2B:3C:4D:5E "
         "2024-05-01T12:30:45Z a@b\"\n"
         "    toilet_status_color_camera_topic: \"key_frame_id: 12 pass_through_min_z=0.2 "
         "auth_mode: basic token_count=3\"\n";
  NodeProcess node(
      prefix,
      {"--params-file", params.string(), "-p",
       "arm_perception_node:loc_service_name:=http://Pu3x:pa_Pp4://Pw5x@10.0.0.11/x", "-p",
       "arm_perception_node:db_password:=Dbp1 Dbq2", "-p", "api_token:=Apt2q", "-p",
       "arm_perception_node:aruco_detection_config_path:=\"Authorization: Bearer Ab9q=\"", "-p",
       "arm_perception_node:main_color_frame_id:=camera_color_optical_frame#2", "-p",
       "use_bypass_filter:=true"},
      g_domain);
  ASSERT_TRUE(node.WaitReady()) << node.Output();
  // Each refusal is awaited as its own log line before the node is stopped:
  // the line, not the call's answer, is what the log must show.
  const struct {
    const char* uuid;
    const char* line;
  } refusals[] = {
      {"http://Uu1x:Up2x@h/c7", "uuid http://***@h/c7 refused"},
      {"\"https://Uu3x:Uq4x Uw5x/c8@h/c7\"", "uuid https://***@h/c7 refused"},
      {"\"Authorization: Bearer Ub6q\"", "uuid Authorization: Bearer *** refused"},
      {"c7?token=Ut7q", "uuid c7?token=*** refused"},
      // Kept as given.
      {"robot@example.com", "uuid robot@example.com refused"},
      {"http://loc-server:port_unset/dirt", "uuid http://loc-server:port_unset/dirt refused"},
      {"camera_color_optical_frame#2", "uuid camera_color_optical_frame#2 refused"},
  };
  for (const auto& refusal : refusals) {
    const std::string answer =
        AskStatusPoints(std::string("req_type: init\ntask_name: open_lid\nuuid: ") + refusal.uuid);
    EXPECT_NE(answer.find("success: false"), std::string::npos) << refusal.uuid << "\n" << answer;
    EXPECT_TRUE(node.WaitForOutput(refusal.line, 60s)) << refusal.line << "\n" << node.Output();
  }
  node.Signal(SIGINT);
  ASSERT_NE(node.WaitExit(60s), -1);
  const std::string out = node.Output();
  for (const char* secret :
       {"Ru2x", "Lp3",  "Zr5",   "Kc7",  "Jp4",  "Tk9q", "Du5x", "Dp4x", "Dq6x", "Tu1x", "Tp2",
        "Tw3x", "Cu4x", "Cs5x",  "Au1x", "Zq7x", "Xw9k", "Ya7q", "Yl9q", "Sb3q", "Qk2x", "Js8q",
        "Wu1x", "Wp2x", "Wp3x",  "Tr1x", "Tr2x", "Tr3x", "Cu7x", "Cp8x", "Pu3x", "Pp4",  "Pw5x",
        "Dbp1", "Dbq2", "Apt2q", "Ab9q", "Uu1x", "Up2x", "Uu3x", "Uq4x", "Uw5x", "Ub6q", "Ut7q"}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << "\n" << out;
  }
  for (const char* line : {
           "Read loc_url Success Value Is http://***@[fe80::1%25eth0]:8080/loc?token=***.",
           "Read dirty_detection_url Success Value Is ***@10.0.0.8:8080/d?password=***.",
           "Read twist_topic Success Value Is http://***@10.0.0.9/loc.",
           "Read main_depth_topic Success Value Is https://***.",
           "Read adaptive_world_frame Success Value Is https://***@10.0.0.13/loc.",
           "Read loc_service_name Success Value Is http://***@10.0.0.11/x.",
           "Read imu_euler_topic Success Value Is password: ***.",
           "Read loc_color_camera_topic Success Value Is - password: ***.",
           "Read loc_depth_camera_topic Success Value Is secret: >-\n  ***\nhost: kept_host\n.",
           "Read dirty_status_color_camera_topic Success Value Is Authorization: Basic ***.",
           "Read dirty_detection_service_name Success Value Is {\"password\" : \"***\", \"n\" : "
           "1}.",
           "Read aruco_detection_config_path Success Value Is Authorization: Bearer ***.",
           "Read camera_topics Success Value Is /camera/color/image_raw, "
           "http://***@10.0.0.14/color/x, .",
           // Echoed away from their structure.
           "/http://***@10.0.0.15/flow.yaml is not a readable file",
           "compartment root 'http://***@10.0.0.12/root' cannot be resolved",
           " -p arm_perception_node:loc_service_name:=http://***@10.0.0.11/x ",
           " -p arm_perception_node:db_password:=*** -p api_token:=*** ",
           // Kept as given.
           "Read aruco_world_frame Success Value Is config/params.yaml#section.",
           "Read record_toilet_detection_path_base Success Value Is [12:30:45] task started by "
           "alice@example.com.",
           "Read loc_res_topic Success Value Is http://loc-server:port_unset/dirt.",
           "Read record_dirty_detection_path_base Success Value Is http://10.0.0.7:8080: "
           "Connection refused.",
           "Read adaptive_script_path Success Value Is POST https://loc.example.com: timeout, "
           "report to ops@example.com.",
           "Read dirty_status_depth_camera_topic Success Value Is fe80::1 00:1A:2B:3C:4D:5E "
           "2024-05-01T12:30:45Z a@b.",
           "Read toilet_status_color_camera_topic Success Value Is key_frame_id: 12 "
           "pass_through_min_z=0.2 auth_mode: basic token_count=3.",
           "Read main_color_frame_id Success Value Is camera_color_optical_frame#2.",
           " -p arm_perception_node:main_color_frame_id:=camera_color_optical_frame#2 -p "
           "use_bypass_filter:=true ",
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  EXPECT_NE(out.find("command: " PERCEPTION_MAIN " --ros-args --params-file "), std::string::npos);
}

// The compartment status service asked from one long-lived client, as a
// node that sends many requests would; each answer awaited at most `limit`.
class StatusPointsCaller {
 public:
  using Srv = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;
  StatusPointsCaller() : node_(std::make_shared<rclcpp::Node>("status_points_caller")) {
    client_ = node_->create_client<Srv>("/toilet_status_points");
    executor_.add_node(node_);
    spin_ = std::thread([this] {
      while (!stop_) executor_.spin_once(20ms);
    });
  }
  ~StatusPointsCaller() {
    stop_ = true;
    spin_.join();
  }
  // The answer, or nullopt when none came within `limit`.
  std::optional<std::string> Ask(const std::string& text, std::chrono::milliseconds limit) {
    if (!client_->wait_for_service(fixture_wait::Scaled(60s))) return std::nullopt;
    auto request = std::make_shared<Srv::Request>();
    request->request = text;
    auto future = client_->async_send_request(request).future.share();
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get()->response;
  }

 private:
  std::shared_ptr<rclcpp::Node> node_;
  rclcpp::Client<Srv>::SharedPtr client_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::thread spin_;
  std::atomic<bool> stop_{false};
};

// Values registered where the node reads them, before and after a flood of
// requests: a URL password whose query holds an '@', -p values written as
// YAML are hidden in every later line; a URL's user name alone, and the
// words one caller's request named as secrets once it is answered, are not.
// Alias bombs, as a field and under an unused key, are answered, and an
// ordinary request right after them within a second.
TEST(PerceptionMain, RequestValuesHideOnlyTheirRequestAndAliasBombsAreAnswered) {
  Prefix prefix;
  NodeProcess node(
      prefix,
      {"-p",
       "arm_perception_node:loc_url:=https://ops:S3cretPw9@registry.local/api?notify=ops@"
       "example.com",
       "-p", "api_token:=\"Tk9 pQ2w\"", "-p", "pin_password:='20240501'", "-p",
       "db_password:=!!str Zq7Xw9kP", "-p", "camera_url:=rtsp://camera@192.168.1.64:554/stream",
       "-p", "arm_perception_node:toilet_info_root_path:=/nonexistent/compartments", "-p",
       "arm_perception_node:dirty_detection_url:='http://u:Hq5 "
       "Wm6/Xv7,Jp8@[fe80::1%25eth0]:8080/x'"},
      g_domain);
  ASSERT_TRUE(node.WaitReady()) << node.Output();
  StatusPointsCaller caller;
  const auto init = [](const std::string& uuid, const std::string& more = "") {
    return "req_type: init\ntask_name: open_lid\nuuid: " + uuid + "\n" + more;
  };
  // Each refusal line awaited in the log (one more of it than before the
  // request): the line is what must show.
  const auto count = [&](const std::string& text) {
    const std::string out = node.Output();
    std::size_t n = 0;
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  };
  const auto expect_line = [&](const std::string& request, const std::string& line) {
    const std::size_t before = count(line);
    ASSERT_TRUE(caller.Ask(request, fixture_wait::Scaled(60s))) << request << node.Output();
    EXPECT_TRUE(fixture_wait::WaitUntil([&] { return count(line) > before; }, 60s))
        << line << "\n"
        << node.Output();
  };
  const struct {
    const char* fault;
    std::string uuid;   // as the request writes it
    std::string shown;  // in the refusal line
  } rows[] = {
      {"URL password before a query '@'", "S3cretPw9", "***"},
      {"its Basic form", "b3BzOlMzY3JldFB3OQ", "***"},
      {"-p value in double quotes", "\"Tk9 pQ2w\"", "***"},
      {"-p value in single quotes", "\"20240501\"", "***"},
      {"-p value with a !!str tag", "Zq7Xw9kP", "***"},
      {"URL user name alone", "camera", "camera"},
  };
  for (const std::string when : {"before the flood", "after the flood"}) {
    SCOPED_TRACE(when);
    for (const auto& row : rows) {
      SCOPED_TRACE(row.fault);
      expect_line(init(row.uuid), "uuid " + row.shown + " refused: ");
    }
    // One caller names ordinary words as secrets: its own lines hide them,
    // the next request's lines show them.
    const std::string tag = when[0] == 'b' ? "w1" : "w2";
    expect_line(init("c3" + tag, "token: refused\npassword: 'No such file'\n"),
                "uuid c3" + tag + " ***: ");
    expect_line(init("c4" + tag), "uuid c4" + tag + " refused: ");
    const std::string out = node.Output();
    const auto c4 = out.find("uuid c4" + tag + " refused: ");
    const std::string c4_line = out.substr(c4, out.find('\n', c4) - c4);
    EXPECT_EQ(c4_line.find("***"), std::string::npos) << c4_line;
    EXPECT_NE(c4_line.find("No such file"), std::string::npos) << c4_line;
    if (when != "before the flood") continue;
    // A flood of requests, more than the registry's values, each naming a
    // secret of its own.
    for (int i = 0; i < 1100; ++i) {
      ASSERT_TRUE(caller.Ask(init("c9", "password: flood-" + std::to_string(i) + "-pw"),
                             fixture_wait::Scaled(60s)));
    }
  }
  EXPECT_NE(node.Output().find("Read loc_color_camera_topic Success Value Is "), std::string::npos);
  // A YAML-quoted URL whose password holds a blank, in the command line.
  EXPECT_NE(
      node.Output().find(
          " -p arm_perception_node:dirty_detection_url:='http://***@[fe80::1%25eth0]:8080/x'"),
      std::string::npos)
      << node.Output();

  for (const char* use : {"uuid: *a9\n", "spare: *a9\n"}) {
    SCOPED_TRACE(use);
    const std::string uuid = use[0] == 's' ? "uuid: c5\n" : "";
    const auto bomb = caller.Ask("req_type: init\ntask_name: open_lid\n" + uuid + AliasBomb(use),
                                 fixture_wait::Scaled(60s));
    ASSERT_TRUE(bomb) << node.Output();
    EXPECT_NE(bomb->find("success: false"), std::string::npos) << *bomb;
    // The handlers share one callback group: an ordinary request right
    // after is answered at once.
    EXPECT_TRUE(caller.Ask(init("c6"), fixture_wait::Scaled(1s))) << node.Output();
  }
  node.Signal(SIGINT);
  ASSERT_NE(node.WaitExit(60s), -1);
  const std::string out = node.Output();
  for (const char* secret :
       {"S3cretPw9", "b3BzOlMzY3JldFB3OQ", "Tk9", "pQ2w", "20240501", "Zq7Xw9kP"}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << "\n" << out;
  }
}

// One request to the service `name` of `node` from `client`, its answer or
// nullptr. A server may give up a reply while it has not yet discovered a
// brand-new client's reply reader, so the request is sent again.
template <class ServiceT>
std::shared_ptr<typename ServiceT::Response> CallNode(
    const rclcpp::Node::SharedPtr& client, const std::string& name,
    const typename ServiceT::Request& request, const std::string& node = "/arm_perception_node") {
  auto c = client->create_client<ServiceT>(node + "/" + name);
  if (!c->wait_for_service(fixture_wait::Scaled(60s))) return nullptr;
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(client);
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto future = c->async_send_request(std::make_shared<typename ServiceT::Request>(request));
    if (executor.spin_until_future_complete(future, fixture_wait::Scaled(20s)) ==
        rclcpp::FutureReturnCode::SUCCESS) {
      return future.get();
    }
    c->remove_pending_request(future.request_id);
  }
  return nullptr;
}

// The first line of `text` holding `part`, "" when none does.
std::string LineWith(const std::string& text, const std::string& part) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(part) != std::string::npos) return line;
  }
  return "";
}

// A start value of the wrong type or out of range never leaves a parameter
// undeclared: where the node needs the parameter it ends the start (status
// 255, an ERROR naming the parameter and what it takes); where a failed read
// only warns, the parameter stays declared at its default and the node runs.
TEST(PerceptionMain, RefusedStartValuesEndTheStartOrKeepTheDefault) {
  using rclcpp::ParameterValue;
  struct Row {
    const char* name;
    const char* value;
    std::string expected;                // what the ERROR line says the parameter takes
    std::optional<ParameterValue> kept;  // the node runs with this default instead
  };
  const std::string int_range = "integer from -2147483648 to 2147483647";
  const std::string float_range = "double from -3.40282e+38 to 3.40282e+38";
  const std::vector<Row> rows = {
      {"color_camera_data_search_queue_size", "3000000000", int_range, {}},
      {"color_camera_data_search_queue_size", "-3000000000", int_range, {}},
      {"color_camera_data_search_queue_size", "abc", int_range, {}},
      {"toilet_sm_s2_angle_persist_frames", "2.5", int_range, {}},
      {"camera_time_offset", "1e39", float_range, {}},
      {"camera_time_offset", "abc", float_range, {}},
      {"camera_time_offset", ".nan", float_range, {}},
      {"arm_cloud_remove_dist_thresh", "true", "double", {}},
      {"use_toilet_seg", "abc", "bool", {}},
      {"use_toilet_seg", "2", "bool", {}},
      {"base_frame", "7", "string", {}},
      {"base_frame", "[a, b]", "string", {}},
      {"camera_topics", "5", "string_array", {}},
      {"task_mode", "-7", "", ParameterValue(int64_t{0})},
      {"task_mode", "3000000000", "", ParameterValue(int64_t{0})},
      {"task_mode", "abc", "", ParameterValue(int64_t{0})},
      {"sensor_timestamp_cache_size", "3000000000", "", ParameterValue(int64_t{20})},
      {"sensor_freq_threshold", "abc", "", ParameterValue(5.0)},
      {"tf_buffer_cache_time", "abc", "", ParameterValue(10.0)},
      {"tf_auto_reset_enable", "2", "", ParameterValue(false)},
  };
  Prefix prefix;
  // One node per row, each under a name of its own, all started at once.
  std::vector<std::unique_ptr<NodeProcess>> nodes;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string node = "start_value_" + std::to_string(i);
    nodes.push_back(std::make_unique<NodeProcess>(
        prefix,
        std::vector<std::string>{"-r", "__node:=" + node, "-p",
                                 node + ":" + rows[i].name + ":=" + rows[i].value},
        g_domain));
  }
  auto client = std::make_shared<rclcpp::Node>("start_value_client");
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const std::string what = std::string(r.name) + ":=" + r.value;
    NodeProcess& node = *nodes[i];
    if (r.kept) {
      ASSERT_TRUE(node.WaitReady()) << what << "\n" << node.Output();
      rcl_interfaces::srv::GetParameters::Request get;
      get.names = {r.name};
      const auto got = CallNode<rcl_interfaces::srv::GetParameters>(
          client, "get_parameters", get, "/start_value_" + std::to_string(i));
      ASSERT_TRUE(got) << what;
      ASSERT_EQ(got->values.size(), 1u) << what;
      EXPECT_TRUE(ParameterValue(got->values[0]) == *r.kept) << what;
      const std::string out = node.Output();
      const std::string refused =
          LineWith(out, "parameter " + std::string(r.name) + ": start value refused");
      EXPECT_NE(refused.find("[WARN]"), std::string::npos) << what << "\n" << out;
      EXPECT_NE(refused.find("declared at its default"), std::string::npos) << refused;
      EXPECT_NE(out.find("Read " + std::string(r.name) + " Failed."), std::string::npos) << out;
      continue;
    }
    const int status = node.WaitExit(60s);
    const std::string out = node.Output();
    ASSERT_NE(status, -1) << what << " still running:\n" << out;
    ASSERT_TRUE(WIFEXITED(status)) << what << "\n" << out;
    EXPECT_EQ(WEXITSTATUS(status), 255) << what << "\n" << out;
    EXPECT_FALSE(HasCrash(out)) << out;
    const std::string refused =
        LineWith(out, "parameter " + std::string(r.name) + ": start value refused (" + r.expected +
                          " expected)");
    EXPECT_NE(refused.find("[ERROR]"), std::string::npos) << what << "\n" << out;
    EXPECT_NE(out.find("ReadParam Failed."), std::string::npos) << out;
  }
}

#ifdef ROS_CLI_PATH
struct CliRun {
  int exit_code = -1;
  std::string output;
};

// The installed-style client in a process of its own, on the test's domain,
// with a ceiling for finding and hearing the node fit for a slow run.
CliRun RunCli(const std::string& args) {
  CliRun result;
  const std::string command = "ROS_DOMAIN_ID=" + g_domain + " " + std::string(ROS_CLI_PATH) + " " +
                              args + " --timeout " + fixture_wait::ScaledSecondsText(60s) + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) result.output.append(buf, n);
  const int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Parameter requests that rclcpp's own services let escape as an exception
// (ending a node on ROS 2 Humble): each answered unsuccessful with a reason.
void ExpectMalformedParametersRefused() {
  namespace srv = rcl_interfaces::srv;
  auto client = std::make_shared<rclcpp::Node>("hostile_parameter_client");
  for (const auto& m : fixture_parameter_requests::MalformedParameters("task_mode")) {
    srv::SetParameters::Request set;
    set.parameters = {m.parameter};
    const auto one = CallNode<srv::SetParameters>(client, "set_parameters", set);
    ASSERT_TRUE(one) << m.what;
    ASSERT_EQ(one->results.size(), 1u) << m.what;
    EXPECT_FALSE(one->results[0].successful) << m.what;
    EXPECT_FALSE(one->results[0].reason.empty()) << m.what;
    srv::SetParametersAtomically::Request atomic;
    atomic.parameters = {m.parameter};
    const auto all =
        CallNode<srv::SetParametersAtomically>(client, "set_parameters_atomically", atomic);
    ASSERT_TRUE(all) << m.what;
    EXPECT_FALSE(all->result.successful) << m.what;
    EXPECT_EQ(all->result.reason, one->results[0].reason) << m.what;
  }
  // As rclcpp: a name that is not declared leaves the list of types empty.
  srv::GetParameterTypes::Request types;
  types.names = {"task_mode", "no_such_parameter"};
  const auto t = CallNode<srv::GetParameterTypes>(client, "get_parameter_types", types);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->types.empty());
}

// A user changes the node's parameters with the standard parameter services.
TEST(PerceptionMain, ParametersAreServedToOtherProcesses) {
  Prefix prefix;
  HeartbeatListener listener;
  NodeProcess node(prefix, {}, g_domain);
  ASSERT_TRUE(node.WaitReady()) << node.Output();
  ASSERT_TRUE(listener.WaitFor(1, 60s)) << node.Output();

  CliRun r = RunCli("param get /arm_perception_node task_mode");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("Integer value is: 0"), std::string::npos) << r.output;

  r = RunCli("param set /arm_perception_node task_mode 1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("Set parameter successful"), std::string::npos) << r.output;
  r = RunCli("param get /arm_perception_node task_mode");
  EXPECT_NE(r.output.find("Integer value is: 1"), std::string::npos) << r.output;

  // Refused sets, each with rclcpp's reason, and task_mode keeps its value:
  // the declared type holds, a parameter read once at start is read-only,
  // task_mode stays in its range.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"task_mode abc",
       "Wrong parameter type, parameter {task_mode} is of type {integer}, setting it to {string} "
       "is not allowed."},
      {"use_toilet_seg true", "parameter 'use_toilet_seg' cannot be set because it is read-only"},
      {"task_mode -1", "Parameter {task_mode} doesn't comply with integer range."},
  };
  for (const auto& [set, reason] : refused) {
    r = RunCli("param set /arm_perception_node " + set);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("Setting parameter failed: " + reason), std::string::npos) << r.output;
    r = RunCli("param get /arm_perception_node task_mode");
    EXPECT_NE(r.output.find("Integer value is: 1"), std::string::npos) << set << r.output;
  }

  r = RunCli("param get /arm_perception_node no_such_parameter");
  EXPECT_NE(r.output.find("Parameter not set."), std::string::npos) << r.output;

  // Every application parameter, besides the framework's own and use_sim_time.
  r = RunCli("param list /arm_perception_node");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::set<std::string> names;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    // Names are indented by two spaces; log lines of the tool itself are not names.
    if (line.rfind("  ", 0) == 0 && line.find(' ', 2) == std::string::npos) {
      names.insert(line.substr(2));
    }
  }
  for (const char* own : {"use_sim_time", "tf_buffer_cache_time", "tf_auto_reset_enable",
                          "tf_auto_reset_backward_jump_sec"}) {
    EXPECT_EQ(names.erase(own), 1u) << own;
  }
  EXPECT_EQ(names.size(), 111u) << r.output;
  EXPECT_EQ(names.count("task_mode"), 1u);
  EXPECT_EQ(names.count("loc_url"), 1u);

  ExpectMalformedParametersRefused();
  r = RunCli("param get /arm_perception_node task_mode");
  EXPECT_NE(r.output.find("Integer value is: 1"), std::string::npos) << r.output;
  EXPECT_FALSE(HasCrash(node.Output()));
}
#endif  // ROS_CLI_PATH

}  // namespace
}  // namespace node_test
