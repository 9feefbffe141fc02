// The application object in one process: parameters and what is derived from
// them, the engine configurations, the start of the services, camera
// information.
#include "perception_app.h"

#include <gtest/gtest.h>

#include "fixture_ros_domain/ros_domain.h"
#include "ros_centre/parameter_services.h"
#include "fixture_urdf_arm/urdf_arm.h"
#include "fixture_wait/wait.h"
#include "log_capture.h"
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <lifecycle_msgs/srv/get_state.hpp>
#include <thread>

namespace nuvexia::perception {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A package prefix for ament_index with a configuration directory.
fs::path g_prefix;

class AppEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    g_prefix = fs::temp_directory_path() / ("perception_app_" + std::to_string(::getpid()));
    fs::create_directories(g_prefix / "share/ament_index/resource_index/packages");
    std::ofstream(g_prefix / "share/ament_index/resource_index/packages/quorvane_arm_perception");
    fs::create_directories(ConfigDir());
    std::ofstream(ConfigDir() / "engine.yaml")
        << "model_path: m.onnx\ninput_len: {images: 12}\noutput_len: {out: 4}\n"
           "rk_want_float_flag: false\nframework: 2\n";
    // The arm description of the compartment status service.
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
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnv);

// Every service switched off, colour topics that hold "/color/".
std::vector<rclcpp::Parameter> Quiet(std::vector<rclcpp::Parameter> more = {}) {
  std::vector<rclcpp::Parameter> p = {
      rclcpp::Parameter("camera_topics", std::vector<std::string>{"/cam_a/color/image_raw"}),
      rclcpp::Parameter("use_dedode_loc", false),
      rclcpp::Parameter("use_toilet_seg", false),
      rclcpp::Parameter("use_toilet_seg_close", false),
      rclcpp::Parameter("use_toilet_seg_adaptive", false),
      rclcpp::Parameter("use_dirty_seg", false),
      rclcpp::Parameter("urdf_path", fixture_urdf_arm::kArmUrdfUri),
      rclcpp::Parameter("tool_stl_path", fixture_urdf_arm::kToolStlUri)};
  p.insert(p.end(), more.begin(), more.end());
  return p;
}

class App : public PerceptionApp {
 public:
  using PerceptionApp::config_;
  using PerceptionApp::service_callback_group_;
  using PerceptionApp::sleep_state_client_;
  std::shared_ptr<rclcpp::Node> node() { return node_; }
  explicit App(const std::vector<rclcpp::Parameter>& params) : PerceptionApp(MakeNode(params)) {}

 private:
  static std::shared_ptr<rclcpp::Node> MakeNode(const std::vector<rclcpp::Parameter>& params) {
    static int n = 0;
    rclcpp::NodeOptions options;
    options.parameter_overrides(params);
    return std::make_shared<rclcpp::Node>("app_under_test_" + std::to_string(n++), options);
  }
};

TEST(PerceptionApp, ReadParamDerivesTopicsAndPaths) {
  App app(Quiet({rclcpp::Parameter("camera_topics", std::vector<std::string>{"/a/color/image_raw",
                                                                             "/b/color/x/color/y"}),
                 rclcpp::Parameter("post_process_bowlmask_config_path", "x.yaml"),
                 rclcpp::Parameter("post_process_nearlid_config_path", "/y.yaml"),
                 rclcpp::Parameter("workflow_path", "")}));
  ASSERT_TRUE(app.ReadParam());
  const PerceptionAppConfig& c = app.config();
  const std::string dir = AppEnv::ConfigDir().string() + "/";
  EXPECT_EQ(c.depth_camera_topics,
            (std::vector<std::string>{"/a/depth/image_raw", "/b/depth/x/color/y"}));
  EXPECT_EQ(c.config_dir, dir);
  EXPECT_EQ(c.post_process_bowlmask_config_path, dir + "x.yaml");
  EXPECT_EQ(c.post_process_nearlid_config_path, dir + "y.yaml");
  EXPECT_EQ(c.post_process_grimemap_config_path, dir);
  EXPECT_EQ(c.dedode_inference_config_path, dir + "dedode_inference_config.yaml");
  EXPECT_EQ(c.workflow_path, dir);
  EXPECT_EQ(c.ai_engine_bowlmask_config_path, "");  // the bare value stays
  EXPECT_EQ(c.toilet_sm_s1_close_success_diff_deg, -20.0);
  EXPECT_EQ(c.end_to_flange_T.size(), 16u);
}

TEST(PerceptionApp, ParameterOverridesReachTheRecord) {
  App app(Quiet({rclcpp::Parameter("depth_camera_topics", std::vector<std::string>{"/d/image_raw"}),
                 rclcpp::Parameter("camera_time_offset", 0.25),
                 rclcpp::Parameter("color_camera_data_search_queue_size", 7),
                 rclcpp::Parameter("task_mode", 3),
                 rclcpp::Parameter("lidar_in_footprint_xyz", std::vector<double>{1.0, 2.0, 3.0}),
                 rclcpp::Parameter("toilet_sm_s0_angle_persist_frames", 9)}));
  ASSERT_TRUE(app.ReadParam());
  const PerceptionAppConfig& c = app.config();
  EXPECT_EQ(c.depth_camera_topics,
            std::vector<std::string>{"/d/image_raw"});  // replaces the derived list
  EXPECT_FLOAT_EQ(c.camera_time_offset, 0.25f);
  EXPECT_EQ(c.color_camera_data_search_queue_size, 7);
  EXPECT_EQ(c.lidar_in_footprint_xyz, (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(c.toilet_sm_s0_angle_persist_frames, 9);
}

// Through the node's parameter services, as `ros2 param set` asks: a
// parameter read once at start refuses a set with rclcpp's read-only reason
// and keeps its value; task_mode, which the node applies while it runs,
// takes a set within its range and refuses one outside it. Every parameter
// but task_mode is described read-only, with a one-line description.
TEST(PerceptionApp, StartOnlyParametersRefuseSetsAndTaskModeKeepsItsRange) {
  App app(Quiet());
  ASSERT_TRUE(app.ReadParam());
  rclcpp::Node& node = *app.node();
  struct Row {
    rclcpp::Parameter parameter;
    std::string reason;  // empty: accepted
  };
  const auto read_only = [](const std::string& name) {
    return "parameter '" + name + "' cannot be set because it is read-only";
  };
  const std::string out_of_range = "Parameter {task_mode} doesn't comply with integer range.";
  const std::vector<Row> rows = {
      {rclcpp::Parameter("use_toilet_seg", true), read_only("use_toilet_seg")},
      {rclcpp::Parameter("toilet_status_points_cloud_service_name", "/renamed"),
       read_only("toilet_status_points_cloud_service_name")},
      {rclcpp::Parameter("toilet_angle_kf_mahal_threshold", 5.0),
       read_only("toilet_angle_kf_mahal_threshold")},
      {rclcpp::Parameter("task_mode", 1), ""},
      {rclcpp::Parameter("task_mode", int64_t{2147483647}), ""},
      {rclcpp::Parameter("task_mode", -1), out_of_range},
      {rclcpp::Parameter("task_mode", int64_t{2147483648}), out_of_range},
      {rclcpp::Parameter("task_mode", std::numeric_limits<int64_t>::max()), out_of_range},
  };
  for (const auto& row : rows) {
    const std::string what = row.parameter.get_name() + " " + row.parameter.value_to_string();
    const auto before = node.get_parameter(row.parameter.get_name());
    rcl_interfaces::srv::SetParameters::Request request;
    request.parameters = {row.parameter.to_parameter_msg()};
    rcl_interfaces::srv::SetParameters::Response response;
    nuvexia::parameter_answers::SetParameters(node, request, response);
    ASSERT_EQ(response.results.size(), 1u) << what;
    EXPECT_EQ(response.results[0].successful, row.reason.empty()) << what;
    EXPECT_EQ(response.results[0].reason, row.reason) << what;
    EXPECT_EQ(node.get_parameter(row.parameter.get_name()),
              row.reason.empty() ? row.parameter : before)
        << what;
  }

  rcl_interfaces::srv::DescribeParameters::Request describe;
  describe.names = node.list_parameters({}, 0).names;
  rcl_interfaces::srv::DescribeParameters::Response described;
  nuvexia::parameter_answers::DescribeParameters(node, describe, described);
  ASSERT_EQ(described.descriptors.size(), describe.names.size());
  EXPECT_GE(described.descriptors.size(), 112u);  // use_sim_time and the node's 111
  for (const auto& d : described.descriptors) {
    if (d.name == "use_sim_time") continue;  // the client library's own
    EXPECT_FALSE(d.description.empty()) << d.name;
    EXPECT_EQ(d.description.find('\n'), std::string::npos) << d.name;
    EXPECT_LE(d.description.size(), 80u) << d.name;
    EXPECT_EQ(d.read_only, d.name != "task_mode") << d.name;
    if (d.name != "task_mode") continue;
    ASSERT_EQ(d.integer_range.size(), 1u);
    EXPECT_EQ(d.integer_range[0].from_value, 0);
    EXPECT_EQ(d.integer_range[0].to_value, 2147483647);
  }
}

TEST(PerceptionApp, ReadParamRefusesBadSettings) {
  struct Case {
    const char* what;
    std::vector<rclcpp::Parameter> params;
  };
  const std::vector<Case> cases = {
      {"built-in colour topics hold no /color/", {}},
      {"topic without /color/",
       Quiet({rclcpp::Parameter("camera_topics", std::vector<std::string>{"/x/color/a", "/y/b"})})},
      {"value of the wrong type", Quiet({rclcpp::Parameter("base_frame", 5)})},
      {"engine file missing with its switch on",
       Quiet({rclcpp::Parameter("use_dirty_seg", true),
              rclcpp::Parameter("ai_engine_grimemap_config_path", "absent.yaml")})},
  };
  for (const auto& c : cases) {
    App app(c.params);
    EXPECT_FALSE(app.ReadParam()) << c.what;
  }
}

// The segmentation engine configuration serves the status and the close
// service, so either switch reads it; the other engines follow their own.
TEST(PerceptionApp, EngineConfigurationsFollowTheirSwitches) {
  struct Case {
    bool seg, close, adaptive, dirty;
    bool bowlmask_read, nearlid_read, grimemap_read;
  };
  const Case cases[] = {
      {true, false, false, false, true, false, false},
      {false, true, false, false, true, false, false},
      {false, false, true, false, false, true, false},
      {false, false, false, true, false, false, true},
      {false, false, false, false, false, false, false},
  };
  for (const auto& k : cases) {
    App app(Quiet({rclcpp::Parameter("use_toilet_seg", k.seg),
                   rclcpp::Parameter("use_toilet_seg_close", k.close),
                   rclcpp::Parameter("use_toilet_seg_adaptive", k.adaptive),
                   rclcpp::Parameter("use_dirty_seg", k.dirty),
                   rclcpp::Parameter("ai_engine_bowlmask_config_path", "engine.yaml"),
                   rclcpp::Parameter("ai_engine_nearlid_config_path", "/engine.yaml"),
                   rclcpp::Parameter("ai_engine_grimemap_config_path", "engine.yaml")}));
    ASSERT_TRUE(app.ReadParam());
    EXPECT_EQ(app.config().bowlmask_engine_config.model_path == "m.onnx", k.bowlmask_read);
    EXPECT_EQ(app.config().nearlid_engine_config.model_path == "m.onnx", k.nearlid_read);
    EXPECT_EQ(app.config().grimemap_engine_config.model_path == "m.onnx", k.grimemap_read);
  }
}

TEST(PerceptionApp, InitOthersWithEverySwitchOffCreatesTheGroupOnly) {
  App app(Quiet());
  ASSERT_TRUE(app.ReadParam());
  ASSERT_TRUE(app.InitBuffer());
  EXPECT_TRUE(app.InitOthers());
  ASSERT_TRUE(app.service_callback_group_);
  EXPECT_EQ(app.service_callback_group_->type(), rclcpp::CallbackGroupType::MutuallyExclusive);
  EXPECT_TRUE(app.color_camera_infos().empty());
}

TEST(PerceptionApp, CameraInformationIsStoredUnderItsFrameId) {
  auto driver = std::make_shared<rclcpp::Node>("camera_driver");
  auto color =
      driver->create_publisher<sensor_msgs::msg::CameraInfo>("/cam_a/color/camera_info", 10);
  auto depth =
      driver->create_publisher<sensor_msgs::msg::CameraInfo>("/cam_a/depth/camera_info", 10);
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    while (!stop) {
      sensor_msgs::msg::CameraInfo info;
      info.header.frame_id = "cam_a_frame";  // one frame id for both: separate maps
      info.width = 640;
      info.height = 480;
      info.k = {600, 0, 320, 0, 600, 240, 0, 0, 1};
      color->publish(info);
      info.width = 320;
      depth->publish(info);
      std::this_thread::sleep_for(100ms);
    }
  });
  App app(Quiet({rclcpp::Parameter("is_read_camera_info_from_topic", true)}));
  ASSERT_TRUE(app.ReadParam());
  const bool ok = app.InitOthers();
  stop = true;
  publisher.join();
  ASSERT_TRUE(ok);
  ASSERT_EQ(app.color_camera_infos().count("cam_a_frame"), 1u);
  EXPECT_EQ(app.color_camera_infos().at("cam_a_frame")->width, 640u);
  EXPECT_EQ(app.color_camera_infos().at("cam_a_frame")->k[2], 320.0);
  ASSERT_EQ(app.depth_camera_infos().count("cam_a_frame"), 1u);
  EXPECT_EQ(app.depth_camera_infos().at("cam_a_frame")->width, 320u);
}

// Calibrations the services cannot use are refused with a WARN naming the
// reason; the wait takes the next usable one.
TEST(PerceptionApp, CameraInformationSkipsUnusableCalibrations) {
  auto driver = std::make_shared<rclcpp::Node>("lying_camera_driver");
  const std::string topic = "/cam_b/color/camera_info";
  auto color = driver->create_publisher<sensor_msgs::msg::CameraInfo>(topic, 10);
  App app(Quiet());
  ASSERT_TRUE(app.ReadParam());
  records_test::LogCapture log;
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    sensor_msgs::msg::CameraInfo info;
    info.header.frame_id = "cam_b_frame";
    info.width = 640;
    info.height = 480;
    info.k = {600, 0, 320, 0, 600, 240, 0, 0, 1};
    sensor_msgs::msg::CameraInfo no_focal = info;
    no_focal.width = 1;
    no_focal.k[0] = 0;
    sensor_msgs::msg::CameraInfo nan_centre = info;
    nan_centre.width = 2;
    nan_centre.k[2] = std::nan("");
    // The good calibration only after the unusable ones have reached the
    // subscriber, so the wait must have refused them first.
    for (int round = 0; !stop; ++round) {
      const bool heard = driver->count_subscribers(topic) > 0;
      color->publish(no_focal);
      color->publish(nan_centre);
      if (heard && round > 5) color->publish(info);
      std::this_thread::sleep_for(50ms);
    }
  });
  const bool ok = app.ReadSingleCameraInfo("/cam_b/color/image_raw", false);
  stop = true;
  publisher.join();
  ASSERT_TRUE(ok);
  ASSERT_EQ(app.color_camera_infos().count("cam_b_frame"), 1u);
  EXPECT_EQ(app.color_camera_infos().at("cam_b_frame")->width, 640u);
  EXPECT_TRUE(log.Contains("camera info on " + topic + " refused: camera info "));
}

class NamedWorker : public nuvexia::utils::ThreadCentre {
 public:
  explicit NamedWorker(std::string n) : name_(std::move(n)) {}
  int RunOnce(nuvexia::utils::RecordMap&, nuvexia::utils::RecordMap&) override { return 0; }
  std::string name() override { return name_; }

 private:
  std::string name_;
};

// A task_mode change asks every worker to reload: the file listed for it under
// the new mode, else its initial configuration. Other parameters change nothing.
TEST(PerceptionApp, TaskModeChangeRequestsWorkerReloads) {
  App app(Quiet());
  auto a = std::make_shared<NamedWorker>("a");
  auto b = std::make_shared<NamedWorker>("b");
  ASSERT_TRUE(app.InsertThread(std::make_shared<nuvexia::utils::ThreadCentreConfig>(), a));
  ASSERT_TRUE(app.InsertThread(std::make_shared<nuvexia::utils::ThreadCentreConfig>(), b));
  EXPECT_FALSE(app.InsertThread(std::make_shared<nuvexia::utils::ThreadCentreConfig>(),
                                std::make_shared<NamedWorker>("a")));
  app.config_.task_mode_thread_yamls[1] = {{"a", "/cfg/a_mode1.yaml"}};

  auto result = app.DynamicParametersCallback({rclcpp::Parameter("base_frame", "elsewhere")});
  EXPECT_TRUE(result.successful);
  EXPECT_EQ(a->reload_status.load(), 2);
  EXPECT_FALSE(a->reload_init || b->reload_init);

  result = app.DynamicParametersCallback({rclcpp::Parameter("task_mode", 1)});
  EXPECT_TRUE(result.successful);
  EXPECT_EQ(a->reload_path, "/cfg/a_mode1.yaml");
  EXPECT_EQ(a->reload_status.load(), 1);
  EXPECT_FALSE(a->reload_init);
  EXPECT_TRUE(b->reload_init);

  result = app.DynamicParametersCallback({rclcpp::Parameter("task_mode", 7)});  // no entry
  EXPECT_TRUE(result.successful);
  EXPECT_TRUE(a->reload_init);
}

// StartThread registers the parameter callback with the node and starts the
// camera check, which asks the sleep manager for its state; the object can be
// destroyed while the client library still runs.
TEST(PerceptionApp, StartThreadWiresParameterCallbackAndCameraCheck) {
  auto manager = std::make_shared<rclcpp::Node>("sleep_manager");
  std::atomic<int> asked{0};
  auto service = manager->create_service<lifecycle_msgs::srv::GetState>(
      "/monitor/sleep_manager/get_state",
      [&](const std::shared_ptr<lifecycle_msgs::srv::GetState::Request>,
          std::shared_ptr<lifecycle_msgs::srv::GetState::Response> response) {
        response->current_state.id = 3;
        response->current_state.label = "active";
        ++asked;
      });
  auto app = std::make_unique<App>(Quiet());
  ASSERT_TRUE(app->ReadParam());  // declares task_mode
  auto worker = std::make_shared<NamedWorker>("w");
  ASSERT_TRUE(app->InsertThread(std::make_shared<nuvexia::utils::ThreadCentreConfig>(), worker));
  ASSERT_TRUE(app->StartThread());

  {
    rclcpp::executors::MultiThreadedExecutor executor(rclcpp::ExecutorOptions(), 2);
    executor.add_node(app->node());
    executor.add_node(manager);
    std::thread spinner([&] { executor.spin(); });
    EXPECT_TRUE(fixture_wait::WaitUntil([&] { return asked > 0; }, 30s));
    EXPECT_NO_THROW(app->node()->set_parameter(rclcpp::Parameter("task_mode", 4)));
    EXPECT_TRUE(worker->reload_init);
    executor.cancel();
    spinner.join();
    executor.remove_node(app->node());
  }
  // The camera check ends with the object instead of waiting out its ten
  // second wait for the service.
  const auto start = std::chrono::steady_clock::now();
  app.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, fixture_wait::Scaled(5s));
}

// A parameter whose failure is only a warning logs its reason at WARN too,
// never an ERROR line before the warning, and stays declared at its default.
TEST(PerceptionApp, WarnOnlyParameterOfTheWrongTypeLogsNoError) {
  App app(Quiet({rclcpp::Parameter("sensor_freq_threshold", "fast")}));
  records_test::LogCapture log;
  ASSERT_TRUE(app.ReadParam());
  EXPECT_EQ(log.Texts("ERROR"), std::vector<std::string>{});
  EXPECT_TRUE(log.Contains("Read sensor_freq_threshold Failed."));
  ASSERT_TRUE(app.node()->has_parameter("sensor_freq_threshold"));
  EXPECT_EQ(app.node()->get_parameter("sensor_freq_threshold").as_double(), 5.0);
  const auto warnings = log.Texts("WARN");
  EXPECT_NE(std::find_if(warnings.begin(), warnings.end(),
                         [](const std::string& w) {
                           return w.rfind("parameter sensor_freq_threshold: ", 0) == 0;
                         }),
            warnings.end());
}

// A sleep manager that takes requests and never answers: each request the
// camera check gave up on is dropped, so at most the one in flight is pending.
TEST(PerceptionApp, CameraCheckDropsRequestsThatTimedOut) {
  auto manager = std::make_shared<rclcpp::Node>("silent_sleep_manager");
  auto group = manager->create_callback_group(rclcpp::CallbackGroupType::Reentrant);
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  int asked = 0;
  auto service = manager->create_service<lifecycle_msgs::srv::GetState>(
      "/monitor/sleep_manager/get_state",
      [&](const std::shared_ptr<lifecycle_msgs::srv::GetState::Request>,
          std::shared_ptr<lifecycle_msgs::srv::GetState::Response>) {
        std::unique_lock<std::mutex> lock(mutex);
        ++asked;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
      },
      rmw_qos_profile_services_default, group);
  rclcpp::executors::MultiThreadedExecutor executor(rclcpp::ExecutorOptions(), 4);
  executor.add_node(manager);
  std::thread spinner([&] { executor.spin(); });
  auto app = std::make_unique<App>(Quiet());
  ASSERT_TRUE(app->ReadParam());
  ASSERT_TRUE(app->StartThread());
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The second request comes after the first one timed out (3 s).
    EXPECT_TRUE(cv.wait_for(lock, fixture_wait::Scaled(60s), [&] { return asked >= 2; }));
  }
  EXPECT_LE(app->sleep_state_client_->prune_pending_requests(), 1u);
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  app.reset();
  executor.cancel();
  spinner.join();
}

// Simulated time with no clock source: the node's clock stands still, and
// the wait must still end.
TEST(PerceptionApp, CameraInformationWaitEndsWithoutAClockSource) {
  App app(Quiet({rclcpp::Parameter("use_sim_time", true)}));
  ASSERT_TRUE(app.ReadParam());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(app.ReadSingleCameraInfo("/nobody/color/image_raw", false));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_FALSE(app.ReadSingleCameraInfo("/no/image/topic", false));  // no "/image_raw"
}

}  // namespace
}  // namespace nuvexia::perception
