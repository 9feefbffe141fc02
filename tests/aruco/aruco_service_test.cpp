// The ArUco localisation path as a deployment runs it: the application on a
// node with the worker registered, the publisher thread, a feeder of camera
// images, and a client node calling the service over DDS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <tf2_msgs/msg/tf_message.hpp>
#include <tf2_ros/static_transform_broadcaster.h>
#include <yaml-cpp/yaml.h>

#include "aruco_detection/aruco_detection_thread.h"
#include "fixture_aruco/marker_scene.h"
#include "fixture_ros_domain/ros_domain.h"
#include "fixture_urdf_arm/urdf_arm.h"
#include "fixture_wait/wait.h"
#include "perception_app.h"

namespace nuvexia::perception {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Common = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;
using threads::ArucoDetectionInData;

const std::string kCamera = "cam_main";
fs::path g_prefix;

fixture_aruco::MarkerScene Scene() {
  fixture_aruco::MarkerScene scene;
  scene.distortion = fixture_aruco::TypicalDistortion();
  scene.world_in_camera = fixture_aruco::WorldInFront(0.5, 15.0);
  fixture_aruco::PlacedMarker a, b;
  a.id = 3;
  a.translation = {-0.15, 0.05, 0.0};
  b.id = 17;
  b.translation = {0.15, -0.06, 0.0};
  scene.markers = {a, b};
  return scene;
}

class ServiceEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    g_prefix = fs::temp_directory_path() / ("aruco_service_" + std::to_string(::getpid()));
    fs::create_directories(g_prefix / "share/ament_index/resource_index/packages");
    std::ofstream(g_prefix / "share/ament_index/resource_index/packages/quorvane_arm_perception");
    fs::create_directories(ConfigDir());
    const std::string config = fixture_aruco::ConfigYaml(Scene(), kCamera);
    std::ofstream(ConfigDir() / "aruco.yaml") << config;
    std::ofstream(ConfigDir() / "markers.yaml") << config;
    std::ofstream(ConfigDir() / "no_markers.yaml") << "id_to_marker_info: {}\n";
    std::ofstream(ConfigDir() / "broken.yaml") << "id_to_marker_info: [unclosed\n";
    std::ofstream(ConfigDir() / "zero_rotation.yaml")
        << "id_to_marker_info: {1: {3: {len: 0.1, rotation: [0, 0, 0, 0], translation: [0, 0, "
           "0]}}}\n";
    std::ofstream(g_prefix / "outside.yaml") << config;
    fixture_urdf_arm::InstallPackage(g_prefix);
    ::setenv("AMENT_PREFIX_PATH", g_prefix.c_str(), 1);
    fixture_ros_domain::UseOwnDomain();
    rclcpp::init(0, nullptr);
  }
  void TearDown() override {
    rclcpp::shutdown();
    fs::remove_all(g_prefix);
  }
  static fs::path ConfigDir() { return g_prefix / "share/quorvane_arm_perception/config"; }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ServiceEnv);

// A deployment that switches the feature on: the worker is registered during
// the start-up, before the framework starts the workers.
class ArucoApp : public PerceptionApp {
 public:
  explicit ArucoApp(const std::shared_ptr<rclcpp::Node>& node) : PerceptionApp(node) {}
  bool InitOthers() override { return PerceptionApp::InitOthers() && InitArucoDetectionThread(); }
  std::shared_ptr<rclcpp::Node> node() { return node_; }
};

std::shared_ptr<rclcpp::Node> AppNode(std::vector<rclcpp::Parameter> more = {}) {
  std::vector<rclcpp::Parameter> params = {
      rclcpp::Parameter("camera_topics", std::vector<std::string>{"/cam_main/color/image_raw"}),
      rclcpp::Parameter("use_dedode_loc", false),
      rclcpp::Parameter("use_toilet_seg", false),
      rclcpp::Parameter("use_toilet_seg_close", false),
      rclcpp::Parameter("use_toilet_seg_adaptive", false),
      rclcpp::Parameter("use_dirty_seg", false),
      rclcpp::Parameter("urdf_path", fixture_urdf_arm::kArmUrdfUri),
      rclcpp::Parameter("tool_stl_path", fixture_urdf_arm::kToolStlUri),
      rclcpp::Parameter("aruco_detection_config_path", "aruco.yaml"),
      rclcpp::Parameter("main_color_frame_id", kCamera),
      rclcpp::Parameter("base_frame", "arm_base"),
      rclcpp::Parameter("aruco_world_frame", "aruco_world"),
  };
  params.insert(params.end(), more.begin(), more.end());
  rclcpp::NodeOptions options;
  options.parameter_overrides(params);
  return std::make_shared<rclcpp::Node>("arm_perception_node", options);
}

enum class Feed { kNothing, kImages, kJunk };

class ArucoService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rclcpp::ok()) rclcpp::init(0, nullptr);  // an earlier test shut it down
    app_ = std::make_unique<ArucoApp>(AppNode());
    app_->Init();  // ends the process on a failed start
    worker_ = app_->GetThread("arcuo_det");
    ASSERT_TRUE(worker_);
    input_ = app_->GetConfig("arcuo_det")->input_queue;
    image_ = fixture_aruco::Render(Scene());

    client_node_ = std::make_shared<rclcpp::Node>("aruco_test_client");
    client_ = client_node_->create_client<Common>("/aruco_loc_service");
    app_executor_.add_node(app_->node());
    client_executor_.add_node(client_node_);
    spinners_.emplace_back([this] { app_executor_.spin(); });
    spinners_.emplace_back([this] { client_executor_.spin(); });
    publisher_ = std::thread([this] { app_->PubArucoDetectionThread(); });
    feeder_ = std::thread([this] { FeedLoop(); });
    ASSERT_TRUE(client_->wait_for_service(fixture_wait::Scaled(60s)));
  }

  void TearDown() override {
    stop_feeding_ = true;
    feeder_.join();
    app_executor_.cancel();
    client_executor_.cancel();
    for (auto& t : spinners_) t.join();
    rclcpp::shutdown();  // ends the publisher loop
    if (publisher_.joinable()) publisher_.join();
  }

  void FeedLoop() {
    while (!stop_feeding_) {
      {
        // A push belongs to the feed it was made for: no item of an old feed
        // lands after SetFeed returned.
        std::lock_guard<std::mutex> lock(feed_mutex_);
        if (feed_ != Feed::kNothing) {
          nuvexia::utils::QueueData item;
          auto input = std::make_shared<ArucoDetectionInData>(1000.0 + (++fed_) * 0.01);
          input->camera_images[kCamera] = {input->time_stamp(), "", image_};
          item.data[feed_ == Feed::kImages ? "rgb_input" : "other"] = input;
          input_->Push(item);
        }
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  // Switches the feed and empties the input queue, so the worker's next item
  // is of the new feed (none at all with nothing fed: no reload can apply).
  void SetFeed(Feed feed) {
    std::lock_guard<std::mutex> feed_lock(feed_mutex_);
    feed_ = feed;
    std::lock_guard<std::mutex> lock(input_->mutex);
    input_->queue.clear();
  }

  YAML::Node Call(const std::string& request) {
    auto req = std::make_shared<Common::Request>();
    req->request = request;
    auto future = client_->async_send_request(req);
    if (future.wait_for(fixture_wait::Scaled(120s)) != std::future_status::ready) {
      return YAML::Node();
    }
    return YAML::Load(future.get()->response);
  }

  std::unique_ptr<ArucoApp> app_;
  std::shared_ptr<nuvexia::utils::ThreadCentre> worker_;
  std::shared_ptr<nuvexia::utils::BlockingQueue<nuvexia::utils::QueueData>> input_;
  cv::Mat image_;
  std::shared_ptr<rclcpp::Node> client_node_;
  rclcpp::Client<Common>::SharedPtr client_;
  rclcpp::executors::MultiThreadedExecutor app_executor_{rclcpp::ExecutorOptions(), 3};
  rclcpp::executors::SingleThreadedExecutor client_executor_;
  std::vector<std::thread> spinners_;
  std::thread publisher_;
  std::thread feeder_;
  std::mutex feed_mutex_;
  Feed feed_ = Feed::kImages;
  std::atomic<bool> stop_feeding_{false};
  std::atomic<int> fed_{0};
};

std::string Request(const std::string& path, const std::string& time_out,
                    const std::string& camera = kCamera) {
  return "{aruco_config_path: " + path + ", time_out: " + time_out +
         ", camera_frame_id: " + camera + "}";
}

// A time_out for requests whose answer comes with an event (a reload applied,
// a result made): only a ceiling, so it is generous for slow runs.
std::string Patient() { return fixture_wait::ScaledSecondsText(30s); }

Eigen::Quaterniond RotationOf(const YAML::Node& entry) {
  const auto q = entry["rotation"].as<std::vector<double>>();
  return Eigen::Quaterniond(q[0], q[1], q[2], q[3]);
}

Eigen::Vector3d TranslationOf(const YAML::Node& entry) {
  const auto t = entry["translation"].as<std::vector<double>>();
  return Eigen::Vector3d(t[0], t[1], t[2]);
}

// Success: the camera's pose of the marker world, the arm base in the marker
// world, the transform and the markers on their topics; the publisher thread
// ends soon after shutdown.
TEST_F(ArucoService, AnswersAndPublishesThePose) {
  const Eigen::Isometry3d truth = Scene().world_in_camera;
  // The arm base in the marker world, as a mapping step would publish it.
  auto broadcaster = std::make_shared<tf2_ros::StaticTransformBroadcaster>(client_node_);
  geometry_msgs::msg::TransformStamped base;
  base.header.frame_id = "aruco_world";
  base.child_frame_id = "arm_base";
  base.transform.translation.x = 0.7;
  base.transform.rotation.w = 1.0;
  broadcaster->sendTransform(base);

  std::mutex mutex;
  std::vector<geometry_msgs::msg::TransformStamped> transforms;
  std::vector<visualization_msgs::msg::MarkerArray> arrays;
  auto tf_sub = client_node_->create_subscription<tf2_msgs::msg::TFMessage>(
      "/tf", 100, [&](const tf2_msgs::msg::TFMessage& m) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& t : m.transforms) transforms.push_back(t);
      });
  auto marker_sub = client_node_->create_subscription<visualization_msgs::msg::MarkerArray>(
      "/aruco_marker_array", rclcpp::QoS(10).reliable(),
      [&](const visualization_msgs::msg::MarkerArray& m) {
        std::lock_guard<std::mutex> lock(mutex);
        arrays.push_back(m);
      });

  // The arm base transform may reach the node's buffer a little later.
  YAML::Node answer;
  fixture_wait::WaitUntil(
      [&] {
        answer = Call(Request("markers.yaml", Patient()));
        return !answer.IsMap() || answer["arm_base_end"];
      },
      60s);
  ASSERT_TRUE(answer["success"].as<bool>()) << answer;
  EXPECT_FALSE(answer["log"]);
  EXPECT_LT((TranslationOf(answer["camera_end"]) - truth.translation()).norm(), 0.002);
  EXPECT_LT(RotationOf(answer["camera_end"]).angularDistance(Eigen::Quaterniond(truth.linear())),
            0.3 * M_PI / 180);
  EXPECT_EQ(answer["camera_end"]["description"].as<std::string>(),
            "rotation = {w, x, y, z}, translation = {x, y, z}");
  ASSERT_TRUE(answer["arm_base_end"]) << answer;
  EXPECT_LT((TranslationOf(answer["arm_base_end"]) - Eigen::Vector3d(0.7, 0, 0)).norm(), 1e-9);
  EXPECT_TRUE(worker_->pause.load());  // as before the request

  // Running continuously, every result reaches the publisher.
  ASSERT_TRUE(Call("{set_pause_flag: false}")["success"].as<bool>());
  fixture_wait::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !transforms.empty() && !arrays.empty();
      },
      30s, 100ms);
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(transforms.empty());
    const auto& t = transforms.back();
    EXPECT_EQ(t.header.frame_id, kCamera);
    EXPECT_EQ(t.child_frame_id, "aruco_world");
    const auto& v = t.transform.translation;
    EXPECT_LT((Eigen::Vector3d(v.x, v.y, v.z) - truth.translation()).norm(), 0.002);
    ASSERT_FALSE(arrays.empty());
    ASSERT_EQ(arrays.back().markers.size(), 2u);
    for (const auto& marker : arrays.back().markers) {
      EXPECT_EQ(marker.header.frame_id, kCamera);
      EXPECT_EQ(marker.ns, "aruco_markers_" + kCamera);
      EXPECT_EQ(marker.type, visualization_msgs::msg::Marker::CUBE);
    }
    EXPECT_EQ(arrays.back().markers[0].id, 0);
    EXPECT_EQ(arrays.back().markers[1].id, 1);
  }

  // It polls for the shutdown; it must not wait for anything else.
  const auto start = std::chrono::steady_clock::now();
  rclcpp::shutdown();
  publisher_.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, fixture_wait::Scaled(10s));
}

// Failing requests: exact answer, the pause flag as the request found it and
// a node that still answers. Each outcome holds at any speed: a reload that
// cannot apply (nothing fed, a bad file) fails whatever the time_out; where
// the reload must apply first, the time_out is only a generous ceiling. The
// one timed case, no output under the reload id, waits out its time_out
// after a reload the worker applies on the next item of junk.
TEST_F(ArucoService, FailuresAnswerAndRestoreThePauseFlag) {
  const std::string outside = "aruco_config_path outside the configuration directory";
  const std::string patient = Patient();
  const std::string junk_wait = std::to_string(fixture_wait::ScaledSeconds(500ms));
  struct Case {
    const char* what;
    Feed feed;
    std::string request;
    std::string log;  // empty: the parser's message, just not empty
  };
  const std::vector<Case> cases = {
      {"time_out -1", Feed::kImages, Request("markers.yaml", "-1"), "reload failed"},
      {"NaN time_out", Feed::kImages, Request("markers.yaml", ".nan"), "reload failed"},
      {"infinite time_out", Feed::kImages, Request("markers.yaml", ".inf"), "reload failed"},
      {"reload never applied", Feed::kNothing, Request("markers.yaml", "0.3"), "reload failed"},
      {"file that does not parse", Feed::kImages, Request("broken.yaml", "1"), "reload failed"},
      {"zero rotation in the table", Feed::kImages, Request("zero_rotation.yaml", "1"),
       "reload failed"},
      {"no output with the reload id", Feed::kJunk, Request("markers.yaml", junk_wait),
       "get data failed"},
      {"unknown camera", Feed::kImages, Request("markers.yaml", patient, "cam_other"),
       "camera frame id not in data map, or loc failed"},
      {"no marker in the table", Feed::kImages, Request("no_markers.yaml", patient),
       "camera frame id not in data map, or loc failed"},
      {"absolute path outside", Feed::kImages, Request((g_prefix / "outside.yaml").string(), "1"),
       outside},
      {"relative path outside", Feed::kImages, Request("../../../outside.yaml", "1"), outside},
      {"the directory itself", Feed::kImages, Request("'.'", "1"), outside},
      {"malformed YAML", Feed::kImages, "{aruco_config_path: [", ""},
      {"not a map", Feed::kImages, "just text", ""},
      {"time_out missing", Feed::kImages, "{aruco_config_path: markers.yaml, camera_frame_id: x}",
       ""},
      {"time_out not a number", Feed::kImages, Request("markers.yaml", "soon"), ""},
  };
  for (const bool paused : {true, false}) {
    for (const Case& c : cases) {
      worker_->pause.store(paused);
      SetFeed(c.feed);
      const int status_before = worker_->reload_status.load();
      const YAML::Node answer = Call(c.request);
      ASSERT_TRUE(answer.IsMap()) << c.what;
      EXPECT_FALSE(answer["success"].as<bool>()) << c.what;
      if (c.log.empty()) {
        EXPECT_FALSE(answer["log"].as<std::string>().empty()) << c.what;
      } else {
        EXPECT_EQ(answer["log"].as<std::string>(), c.log) << c.what;
      }
      EXPECT_FALSE(answer["camera_end"]) << c.what;
      EXPECT_EQ(worker_->pause.load(), paused) << c.what;
      if (c.log == outside) {
        EXPECT_EQ(worker_->reload_status.load(), status_before) << c.what;
      }
    }
  }
  SetFeed(Feed::kImages);
  worker_->pause.store(true);
  EXPECT_TRUE(Call(Request("markers.yaml", patient))["success"].as<bool>());
}

TEST_F(ArucoService, PauseRequestsSetTheFlagForGood) {
  for (const bool flag : {false, true, false}) {
    const YAML::Node answer =
        Call(std::string("{set_pause_flag: ") + (flag ? "true" : "false") + "}");
    EXPECT_TRUE(answer["success"].as<bool>());
    EXPECT_EQ(answer["log"].as<std::string>(), "set pause flag success");
    EXPECT_EQ(worker_->pause.load(), flag);
  }
  EXPECT_EQ(worker_->reload_status.load(), 2);  // no reload requested
}

// With the worker running on its own, results made under the previous table
// reach the private queue; each answer must come from its own table.
TEST_F(ArucoService, ResultsOfThePreviousTableAreSkipped) {
  ASSERT_TRUE(Call("{set_pause_flag: false}")["success"].as<bool>());
  for (int round = 0; round < 4; ++round) {
    const YAML::Node empty = Call(Request("no_markers.yaml", Patient()));
    EXPECT_EQ(empty["log"].as<std::string>(""), "camera frame id not in data map, or loc failed")
        << "round " << round;
    const YAML::Node full = Call(Request("markers.yaml", Patient()));
    EXPECT_TRUE(full["success"].as<bool>()) << "round " << round << ": " << full;
  }
  EXPECT_FALSE(worker_->pause.load());
}

}  // namespace
}  // namespace nuvexia::perception

namespace nuvexia::perception {
namespace {

// Camera information read at start-up replaces the file's intrinsics and
// distortion of that camera; the configuration path becomes a full path.
TEST(ArucoStartUp, CameraInformationReplacesTheFilesCamera) {
  if (!rclcpp::ok()) rclcpp::init(0, nullptr);
  auto driver = std::make_shared<rclcpp::Node>("camera_driver");
  auto color =
      driver->create_publisher<sensor_msgs::msg::CameraInfo>("/cam_main/color/camera_info", 10);
  auto depth =
      driver->create_publisher<sensor_msgs::msg::CameraInfo>("/cam_main/depth/camera_info", 10);
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    while (!stop) {
      sensor_msgs::msg::CameraInfo info;
      info.header.frame_id = kCamera;
      info.width = 640;
      info.height = 480;
      info.k = {600, 0, 320, 0, 610, 240, 0, 0, 1};
      info.d = {0.1, -0.2, 0.0, 0.0, 0.05};
      color->publish(info);
      depth->publish(info);
      std::this_thread::sleep_for(100ms);
    }
  });
  auto node = AppNode({rclcpp::Parameter("is_read_camera_info_from_topic", true)});
  ArucoApp app(node);
  const bool read = app.ReadParam();
  const bool started = read && app.InitOthers();
  stop = true;
  publisher.join();
  ASSERT_TRUE(started);
  EXPECT_EQ(app.config().aruco_detection_config_path,
            (ServiceEnv::ConfigDir() / "aruco.yaml").string());
  const auto config =
      std::dynamic_pointer_cast<threads::ArucoDetectionConfig>(app.GetConfig("arcuo_det"));
  ASSERT_TRUE(config);
  const threads::ArucoCameraParam& camera = config->camera_params.at(kCamera);
  EXPECT_EQ(camera.intrinsic, cv::Matx33f(600, 0, 320, 0, 610, 240, 0, 0, 1));
  EXPECT_EQ(camera.dist_coefficient, (std::vector<float>{0.1f, -0.2f, 0.0f, 0.0f, 0.05f}));
  EXPECT_TRUE(app.GetThread("arcuo_det")->pause.load());  // starts paused
}

}  // namespace
}  // namespace nuvexia::perception
