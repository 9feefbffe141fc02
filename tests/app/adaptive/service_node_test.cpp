// The grasp correction service in one process over DDS: its start-up, and
// requests answered from rendered images through the close-range detector
// (synthetic engine), a static camera transform and a grasp script stand-in.
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <cv_bridge/cv_bridge.h>
#include <tf2_ros/static_transform_broadcaster.h>
#include <yaml-cpp/yaml.h>

#include "fixture_compartment_tree/compartment_tree.h"
#include "fixture_ros_domain/ros_domain.h"
#include "fixture_scene/scene.h"
#include "fixture_tensor/tensor_builder.h"
#include "fixture_urdf_arm/urdf_arm.h"
#include "log_capture.h"
#include "perception_app.h"
#include "standin.h"

namespace nuvexia::perception {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Service = quorvane_protocol::srv::ArmPosErrorCorrect;

constexpr int32_t kFramework = 7161;
constexpr char kPostProcess[] =
    "conf_thres: 0.5\nnms_thres: 0.45\ntopk: 20\n"
    "class: {0: lid_front, 1: lid_back, 2: seat_front, 3: seat_back}\n"
    "merged_classes: {0: 0, 1: 0, 2: 1, 3: 1}\n";
constexpr char kColorTopic[] = "/cam/color/image_raw";
constexpr char kDepthTopic[] = "/cam/depth/image_raw";
constexpr char kFrame[] = "camera_color";

// Package prefix, record root, stand-ins on PATH, own DDS domain.
struct Env : ::testing::Environment {
  static adaptive_test::StandIns* standins;
  void SetUp() override {
    standins = new adaptive_test::StandIns();
    const fs::path prefix = standins->root() / "prefix";
    adaptive_test::WriteFile(prefix /
                                 "share/ament_index/resource_index/packages/"
                                 "quorvane_arm_perception",
                             "");
    const fs::path config = prefix / "share/quorvane_arm_perception/config";
    adaptive_test::WriteFile(config / "ai_engine_nearlid.yaml",
                             "model_path: m.onnx\ninput_len: {images: 12}\n"
                             "output_len: {out: 4}\nrk_want_float_flag: false\nframework: 2\n");
    adaptive_test::WriteFile(config / "post_process_nearlid.yaml", kPostProcess);
    fixture_urdf_arm::InstallPackage(prefix);
    setenv("AMENT_PREFIX_PATH", prefix.c_str(), 1);
    setenv("PERCEPTION_TEST_ADAPTIVE_RECORD_ROOT", (standins->root() / "records").c_str(), 1);
    standins->Program("ros2", "exit 0");
    // The script stand-in answers the target the test put in target.yaml.
    standins->Program("python3",
                      "for a; do out=$a; done\ncat \"$STANDIN_DIR/target.yaml\" > \"$out\"");
    fixture_ros_domain::UseOwnDomain();
    rclcpp::init(0, nullptr);
  }
  void TearDown() override {
    rclcpp::shutdown();
    delete standins;
  }
};
adaptive_test::StandIns* Env::standins = nullptr;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// The scene: an open lid over a closed seat, seen by the usual front camera.
struct Scene {
  fixture_scene::Scene scene = fixture_scene::StandardToilet(85.0, 0.0);
  fixture_scene::Camera camera = fixture_scene::LookAt({0.85, 0.05, 1.6}, {0.12, 0.0, 0.42});
  fixture_scene::Rendering rendering = fixture_scene::Render(scene, camera);
  fixture_tensor::ModelSpec spec;
  std::shared_ptr<fixture_tensor::EngineFeed> feed = std::make_shared<fixture_tensor::EngineFeed>();

  Scene() {
    spec.sources = {cv::Size(camera.width, camera.height)};
    feed->outputs = fixture_tensor::BuildOutputs(spec, {fixture_scene::PlantedObjects(rendering)});
    fixture_tensor::RegisterSyntheticEngine(kFramework, feed);
  }
  ~Scene() { nuvexia::alg::common::AIEngine::UnregisterBackend(kFramework); }
};

class App : public PerceptionApp {
 public:
  using PerceptionApp::config_;
  App(const std::vector<rclcpp::Parameter>& params, const Scene& scene, bool with_camera_info)
      : PerceptionApp(MakeNode(params)), scene_(scene), with_camera_info_(with_camera_info) {}
  std::shared_ptr<rclcpp::Node> node() { return node_; }

  bool ReadParam() override {
    const bool ok = PerceptionApp::ReadParam();
    config_.nearlid_engine_config = fixture_tensor::MakeEngineConfig(scene_.spec, kFramework);
    return ok;
  }
  bool InitOthers() override {
    if (with_camera_info_) {
      auto info = std::make_shared<sensor_msgs::msg::CameraInfo>();
      info->header.frame_id = kFrame;
      info->width = scene_.camera.width;
      info->height = scene_.camera.height;
      const cv::Matx33d k = scene_.camera.K();
      info->k = {k(0, 0), 0, k(0, 2), 0, k(1, 1), k(1, 2), 0, 0, 1};
      color_camera_infos_[kFrame] = info;
    }
    return PerceptionApp::InitOthers();
  }

 private:
  static std::shared_ptr<rclcpp::Node> MakeNode(const std::vector<rclcpp::Parameter>& params) {
    static int n = 0;
    rclcpp::NodeOptions options;
    options.parameter_overrides(params);
    return std::make_shared<rclcpp::Node>("adaptive_app_" + std::to_string(n++), options);
  }
  const Scene& scene_;
  bool with_camera_info_;
};

std::vector<rclcpp::Parameter> Params(const std::string& root) {
  return {rclcpp::Parameter("camera_topics", std::vector<std::string>{kColorTopic}),
          rclcpp::Parameter("use_dedode_loc", false),
          rclcpp::Parameter("use_toilet_seg", false),
          rclcpp::Parameter("use_toilet_seg_close", false),
          rclcpp::Parameter("use_toilet_seg_adaptive", true),
          rclcpp::Parameter("use_dirty_seg", false),
          rclcpp::Parameter("urdf_path", fixture_urdf_arm::kArmUrdfUri),
          rclcpp::Parameter("tool_stl_path", fixture_urdf_arm::kToolStlUri),
          rclcpp::Parameter("toilet_status_color_camera_topic", std::string(kColorTopic)),
          rclcpp::Parameter("toilet_status_depth_camera_topic", std::string(kDepthTopic)),
          rclcpp::Parameter("toilet_info_root_path", root),
          rclcpp::Parameter("adaptive_script_path", (Env::standins->root() / "grasp.py").string()),
          rclcpp::Parameter("ai_engine_nearlid_config_path", std::string("ai_engine_nearlid.yaml")),
          rclcpp::Parameter("post_process_nearlid_config_path",
                            std::string("post_process_nearlid.yaml")),
          rclcpp::Parameter("adaptive_save_visualization", false)};
}

// Publishes the rendered images (10 Hz) and the camera's static transform.
class Camera {
 public:
  explicit Camera(const Scene& scene) : node_(std::make_shared<rclcpp::Node>("camera_driver")) {
    std_msgs::msg::Header header;
    header.frame_id = kFrame;
    color_ = cv_bridge::CvImage(header, "bgr8", scene.rendering.color).toImageMsg();
    depth_ = cv_bridge::CvImage(header, "16UC1", scene.rendering.depth).toImageMsg();
    auto color_pub = node_->create_publisher<sensor_msgs::msg::Image>(kColorTopic, 10);
    auto depth_pub = node_->create_publisher<sensor_msgs::msg::Image>(kDepthTopic, 10);
    tf_ = std::make_shared<tf2_ros::StaticTransformBroadcaster>(node_);
    geometry_msgs::msg::TransformStamped t;
    t.header.frame_id = "base_link";
    t.child_frame_id = "arm_camera_tool_link";
    t.transform.translation.x = scene.camera.t.x();
    t.transform.translation.y = scene.camera.t.y();
    t.transform.translation.z = scene.camera.t.z();
    t.transform.rotation.w = scene.camera.q.w();
    t.transform.rotation.x = scene.camera.q.x();
    t.transform.rotation.y = scene.camera.q.y();
    t.transform.rotation.z = scene.camera.q.z();
    tf_->sendTransform(t);
    thread_ = std::thread([this, color_pub, depth_pub] {
      while (!stop_) {
        color_pub->publish(*color_);
        depth_pub->publish(*depth_);
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~Camera() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::shared_ptr<rclcpp::Node> node_;
  sensor_msgs::msg::Image::SharedPtr color_;
  sensor_msgs::msg::Image::SharedPtr depth_;
  std::shared_ptr<tf2_ros::StaticTransformBroadcaster> tf_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Texts of the ERROR lines, in order.
std::vector<std::string> Errors(const records_test::LogCapture& log) { return log.Texts("ERROR"); }

TEST(AdaptiveStartup, RefusalsFailTheStartInOrder) {
  Scene scene;
  Camera camera(scene);
  fixture_compartment_tree::CompartmentTree tree;
  {
    SCOPED_TRACE("no camera information for the image's frame");
    App app(Params(tree.root().string()), scene, false);
    ASSERT_TRUE(app.ReadParam());
    records_test::LogCapture log;
    EXPECT_FALSE(app.InitOthers());
    EXPECT_EQ(Errors(log),
              (std::vector<std::string>{"[自适应修正] no camera info in frame id camera_color",
                                        "InitToiletAdaptiveService failed."}));
  }
  {
    SCOPED_TRACE("a broken post-process file makes the detector's Init throw");
    App app(Params(tree.root().string()), scene, true);
    ASSERT_TRUE(app.ReadParam());
    app.config_.post_process_nearlid_config_path = (tree.base() / "missing.yaml").string();
    records_test::LogCapture log;
    EXPECT_FALSE(app.InitOthers());
    const auto errors = Errors(log);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("[自适应修正] PCR detector Init failed: ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1], "InitToiletAdaptiveService failed.");
  }
  {
    SCOPED_TRACE("the engine refuses the model");
    scene.feed->init_status = -1;
    App app(Params(tree.root().string()), scene, true);
    ASSERT_TRUE(app.ReadParam());
    records_test::LogCapture log;
    EXPECT_FALSE(app.InitOthers());
    const auto errors = Errors(log);
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors[errors.size() - 2], "[自适应修正] PCR detector Init failed.");
    EXPECT_EQ(errors.back(), "InitToiletAdaptiveService failed.");
    scene.feed->init_status = 0;
  }
  {
    SCOPED_TRACE("a colour topic the middleware refuses: the first image wait raises");
    App app(Params(tree.root().string()), scene, true);
    ASSERT_TRUE(app.ReadParam());
    app.config_.toilet_status_color_camera_topic = "not a topic!";
    records_test::LogCapture log;
    EXPECT_FALSE(app.InitOthers());
    const auto errors = Errors(log);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("InitToiletAdaptiveService raised: ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1], "InitToiletAdaptiveService failed.");
  }
  {
    SCOPED_TRACE("a service name the middleware refuses");
    App app(Params(tree.root().string()), scene, true);
    ASSERT_TRUE(app.ReadParam());
    app.config_.adaptive_pos_error_service_name = "not a name!";
    records_test::LogCapture log;
    EXPECT_FALSE(app.InitOthers());
    const auto errors = Errors(log);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "InitToiletAdaptiveService failed.");
  }
}

// Known truth: a start point at a known world position, a request pose that
// carries it into the arm base, a script target at a known arm-base point:
// the answer is target - start, whatever the detector saw.
TEST(AdaptiveService, AnswersTargetMinusStartThroughTheDetector) {
  Scene scene;
  Camera camera(scene);
  fixture_compartment_tree::CompartmentTree tree;
  // Arm base at (1, 2, 0) in the map, turned 90 degrees: base = R^-1 (world - t).
  const Eigen::Vector3d t_world(1.0, 2.0, 0.0);
  const Eigen::Quaterniond q_world(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()));
  const Eigen::Vector3d start_world(0.8, 2.3, 0.45);
  const Eigen::Vector3d start = q_world.inverse() * (start_world - t_world);
  tree.WriteTrajectoryA("c01", "cover_open/close_lid", "task_close_lid-hook-3",
                        fmt::format("pose_info:\n  - index: 0\nextra:\n  grasp_source_metadata:\n"
                                    "    position: [{}, {}, {}]\n",
                                    start_world.x(), start_world.y(), start_world.z()));
  adaptive_test::WriteFile(Env::standins->root() / "grasp.py", "# stand-in\n");

  App app(Params(tree.root().string()), scene, true);
  records_test::LogCapture startup_log;
  app.Init();
  EXPECT_TRUE(startup_log.Contains(
      "[自适应修正] service 就绪: pos_error='/robot/arm_pos_error_correct', world_frame='map'"));
  rclcpp::executors::MultiThreadedExecutor executor(rclcpp::ExecutorOptions(), 3);
  executor.add_node(app.node());
  std::thread spinner([&] { executor.spin(); });

  auto client_node = std::make_shared<rclcpp::Node>("adaptive_client");
  auto client = client_node->create_client<Service>("/robot/arm_pos_error_correct");
  ASSERT_TRUE(client->wait_for_service(fixture_wait::Scaled(60s)));
  rclcpp::executors::SingleThreadedExecutor client_executor;
  client_executor.add_node(client_node);
  const auto call = [&](int phi) {
    auto request = std::make_shared<Service::Request>();
    request->toilet_id = "c01";
    request->path_id = 3;
    request->endpose_index = phi;
    request->task_type = fmt::format(
        "task_name: close_lid\npose: {{x: {}, y: {}, z: {}, qw: {}, qx: {}, qy: {}, qz: {}}}\n",
        t_world.x(), t_world.y(), t_world.z(), q_world.w(), q_world.x(), q_world.y(), q_world.z());
    auto future = client->async_send_request(request).future.share();
    EXPECT_EQ(client_executor.spin_until_future_complete(future, fixture_wait::Scaled(60s)),
              rclcpp::FutureReturnCode::SUCCESS);
    return future.get();
  };
  const auto script_target = [&](double dx, double dy) {
    adaptive_test::WriteFile(Env::standins->root() / "target.yaml",
                             fmt::format("grasp_points:\n  - position: [{:.9f}, {:.9f}, 0.9]\n",
                                         start.x() + dx, start.y() + dy));
  };

  const struct {
    double dx, dy;
    bool dry_run;
    bool zeros;
  } cases[] = {
      {0.012, -0.034, false, false},
      {0.0499, -0.0499, false, false},
      {0.0501, 0.0, false, true},
      {0.012, -0.034, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("dx {} dy {} dry run {}", c.dx, c.dy, c.dry_run));
    app.config_.adaptive_dry_run = c.dry_run;
    script_target(c.dx, c.dy);
    records_test::LogCapture log;
    const auto answer = call(90);
    ASSERT_EQ(answer->x.size(), 1u);
    ASSERT_EQ(answer->z, std::vector<float>{0});
    if (c.zeros) {
      EXPECT_EQ(answer->x[0], 0.0f);
      EXPECT_EQ(answer->y[0], 0.0f);
    } else {
      EXPECT_NEAR(answer->x[0], c.dx, 1e-4);
      EXPECT_NEAR(answer->y[0], c.dy, 1e-4);
    }
    if (c.dx > 0.05) {
      EXPECT_TRUE(log.Contains("dx=50.1mm"));
    }
    EXPECT_TRUE(log.Contains("目标点(raw,python)"));
    EXPECT_FALSE(log.Contains("在线部件云共 0 个点"));
  }
  // The dry run's record holds the computed offset.
  std::vector<fs::path> metas;
  for (const auto& e : fs::recursive_directory_iterator(Env::standins->root() / "records")) {
    if (e.path().filename() == "correction_meta.yaml") metas.push_back(e.path());
  }
  std::sort(metas.begin(), metas.end());
  ASSERT_EQ(metas.size(), 4u);
  const YAML::Node meta = YAML::LoadFile(metas.back().string());
  EXPECT_NEAR(meta["offset_mm"][0].as<double>(), 12.0, 0.1);
  EXPECT_NEAR(meta["offset_mm"][1].as<double>(), -34.0, 0.1);

  executor.cancel();
  spinner.join();
}

}  // namespace
}  // namespace nuvexia::perception
