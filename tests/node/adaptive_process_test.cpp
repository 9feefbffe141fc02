// perception_main with the grasp correction service on, as the robot runs it:
// a close-range model written at test time (an ONNX model that answers the
// tensors of a rendered lid), camera information, images and the camera's
// static transform published by this test, the grasp script and the bag
// recorder as stand-ins on PATH, the record root in a temporary folder, and
// an ArmPosErrorCorrect request sent with tools/ros_cli.
#include <atomic>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>
#include <cv_bridge/cv_bridge.h>
#include <fmt/format.h>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <tf2_ros/static_transform_broadcaster.h>
#include <yaml-cpp/yaml.h>

#include "fixture_compartment_tree/compartment_tree.h"
#include "fixture_ros_domain/ros_test_environment.h"
#include "fixture_scene/scene.h"
#include "fixture_tensor/onnx_model.h"
#include "fixture_tensor/tensor_builder.h"
#include "node_process.h"

namespace {

using namespace node_test;
using namespace std::chrono_literals;

const std::string g_domain = fixture_ros_domain::DomainText();

const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new fixture_ros_domain::RosTestEnvironment);

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Camera information, images and the camera transform, published until destroyed.
class CameraDriver {
 public:
  CameraDriver(const fixture_scene::Camera& camera, const fixture_scene::Rendering& r)
      : node_(std::make_shared<rclcpp::Node>("camera_driver")) {
    std_msgs::msg::Header header;
    header.frame_id = "cam_color_optical_frame";
    auto color = cv_bridge::CvImage(header, "bgr8", r.color).toImageMsg();
    auto depth = cv_bridge::CvImage(header, "16UC1", r.depth).toImageMsg();
    sensor_msgs::msg::CameraInfo info;
    info.header = header;
    info.width = camera.width;
    info.height = camera.height;
    info.k = {camera.fx, 0, camera.cx, 0, camera.fy, camera.cy, 0, 0, 1};
    auto info_pub =
        node_->create_publisher<sensor_msgs::msg::CameraInfo>("/cam/color/camera_info", 10);
    auto depth_info_pub =
        node_->create_publisher<sensor_msgs::msg::CameraInfo>("/cam/depth/camera_info", 10);
    auto color_pub = node_->create_publisher<sensor_msgs::msg::Image>("/cam/color/image_raw", 10);
    auto depth_pub = node_->create_publisher<sensor_msgs::msg::Image>("/cam/depth/image_raw", 10);
    tf_ = std::make_shared<tf2_ros::StaticTransformBroadcaster>(node_);
    geometry_msgs::msg::TransformStamped t;
    t.header.frame_id = "base_link";
    t.child_frame_id = "arm_camera_tool_link";
    t.transform.translation.x = camera.t.x();
    t.transform.translation.y = camera.t.y();
    t.transform.translation.z = camera.t.z();
    t.transform.rotation.w = camera.q.w();
    t.transform.rotation.x = camera.q.x();
    t.transform.rotation.y = camera.q.y();
    t.transform.rotation.z = camera.q.z();
    tf_->sendTransform(t);
    thread_ = std::thread([=] {
      while (!stop_) {
        info_pub->publish(info);
        depth_info_pub->publish(info);
        color_pub->publish(*color);
        depth_pub->publish(*depth);
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~CameraDriver() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::shared_ptr<rclcpp::Node> node_;
  std::shared_ptr<tf2_ros::StaticTransformBroadcaster> tf_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string RunCli(const std::string& args) {
  const std::string command =
      "ROS_DOMAIN_ID=" + g_domain + " " + std::string(ROS_CLI_PATH) + " " + args + " 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) output.append(buf, n);
  ::pclose(pipe);
  return output;
}

// The answer's x and y from the client's printed response.
std::pair<std::vector<float>, std::vector<float>> Offsets(const std::string& output) {
  const auto at = output.find("response:\n");
  if (at == std::string::npos) return {};
  const YAML::Node response = YAML::Load(output.substr(at + 10));
  return {response["x"].as<std::vector<float>>(), response["y"].as<std::vector<float>>()};
}

TEST(AdaptiveProcess, RequestAnsweredFromTheCameraWithDryRunOnAndOff) {
  Prefix prefix;
  fixture_compartment_tree::CompartmentTree tree;
  const fs::path work = tree.base() / "work";

  // The scene, its model and the detector's files.
  const auto scene = fixture_scene::StandardToilet(85.0, 0.0);
  const auto camera = fixture_scene::LookAt({0.85, 0.05, 1.6}, {0.12, 0.0, 0.42});
  const auto rendering = fixture_scene::Render(scene, camera);
  fixture_tensor::ModelSpec spec;
  spec.sources = {cv::Size(camera.width, camera.height)};
  const auto outputs =
      fixture_tensor::BuildOutputs(spec, {fixture_scene::PlantedObjects(rendering)});
  fs::create_directories(prefix.config());
  fixture_tensor::WriteEngineYaml(
      fixture_tensor::WriteConstantOnnxModel(spec, outputs, work, "nearlid.onnx"),
      prefix.config() / "ai_engine_nearlid.yaml");
  Write(prefix.config() / "post_process_nearlid.yaml",
        "conf_thres: 0.5\nnms_thres: 0.45\ntopk: 20\n"
        "class: {0: lid_front, 1: lid_back, 2: seat_front, 3: seat_back}\n");

  // Start point (0.5, 0.1, 0.45) in the map; the arm base stands at the map's origin.
  tree.WriteTrajectoryA("c01", "cover_open/close_lid", "task_close_lid-hook-3",
                        "pose_info:\n  - index: 0\nextra:\n  grasp_source_metadata:\n"
                        "    position: [0.5, 0.1, 0.45]\n");
  // Trajectory 4 holds a start point that is no number.
  tree.WriteTrajectoryA("c01", "cover_open/close_lid", "task_close_lid-hook-4",
                        "pose_info:\n  - index: 0\nextra:\n  grasp_source_metadata:\n"
                        "    position: [0.5, .nan, 0.45]\n");
  // Stand-ins: the script answers the target in script_target, by default
  // 12 mm and -34 mm from the start.
  const fs::path bin = work / "bin";
  const fs::path script_target = work / "script_target";
  Write(script_target, "[0.512, 0.066, 0.9]");
  Write(bin / "python3",
        "#!/bin/sh\nfor a; do out=$a; done\n"
        "printf 'grasp_points:\\n  - position: %s\\n' \"$(cat '" +
            script_target.string() + "')\" > \"$out\"\n");
  Write(bin / "ros2", "#!/bin/sh\nexit 0\n");
  Write(work / "grasp.py", "# stand-in\n");
  for (const char* p : {"python3", "ros2"}) fs::permissions(bin / p, fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  ::setenv("PERCEPTION_TEST_ADAPTIVE_RECORD_ROOT", (work / "records").c_str(), 1);

  CameraDriver driver(camera, rendering);
  const std::string request =
      "ArmPosErrorCorrect '{toilet_id: c01, path_id: 3, endpose_index: 90, task_type: "
      "\"{task_name: "
      "close_lid, pose: {x: 0, y: 0, z: 0, qw: 1, qx: 0, qy: 0, qz: 0}}\"}' --timeout " +
      fixture_wait::ScaledSecondsText(std::chrono::seconds(60));
  for (const bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "live");
    NodeProcess node(
        prefix,
        {"-p", "arm_perception_node:is_read_camera_info_from_topic:=true", "-p",
         "arm_perception_node:camera_topics:=[/cam/color/image_raw]", "-p",
         "arm_perception_node:use_toilet_seg_adaptive:=true", "-p",
         "arm_perception_node:toilet_status_color_camera_topic:=/cam/color/image_raw", "-p",
         "arm_perception_node:toilet_status_depth_camera_topic:=/cam/depth/image_raw", "-p",
         "arm_perception_node:toilet_info_root_path:=" + tree.root().string(), "-p",
         "arm_perception_node:adaptive_script_path:=" + (work / "grasp.py").string(), "-p",
         std::string("arm_perception_node:adaptive_dry_run:=") + (dry_run ? "true" : "false")},
        g_domain);
    ASSERT_TRUE(node.WaitForOutput("[自适应修正] service 就绪", 60s)) << node.Output();
    const std::string out = RunCli("call /robot/arm_pos_error_correct " + request);
    const auto [x, y] = Offsets(out);
    ASSERT_EQ(x.size(), 1u) << out << node.Output();
    ASSERT_EQ(y.size(), 1u);
    EXPECT_NEAR(x[0], dry_run ? 0.0 : 0.012, 1e-4);
    EXPECT_NEAR(y[0], dry_run ? 0.0 : -0.034, 1e-4);
    const std::string log = node.Output();
    EXPECT_NE(log.find("offset=[12.0mm, -34.0mm, 0mm]"), std::string::npos) << log;
    EXPECT_EQ(log.find("在线部件云共 0 个点"), std::string::npos);
  }

  // Live answers: a NaN or an infinity in the request, the trajectory file or
  // the script output answers zeros, never a non-number, and the node then
  // answers a good request with its offset.
  NodeProcess node(
      prefix,
      {"-p", "arm_perception_node:is_read_camera_info_from_topic:=true", "-p",
       "arm_perception_node:camera_topics:=[/cam/color/image_raw]", "-p",
       "arm_perception_node:use_toilet_seg_adaptive:=true", "-p",
       "arm_perception_node:toilet_status_color_camera_topic:=/cam/color/image_raw", "-p",
       "arm_perception_node:toilet_status_depth_camera_topic:=/cam/depth/image_raw", "-p",
       "arm_perception_node:toilet_info_root_path:=" + tree.root().string(), "-p",
       "arm_perception_node:adaptive_script_path:=" + (work / "grasp.py").string(), "-p",
       "arm_perception_node:adaptive_dry_run:=false"},
      g_domain);
  ASSERT_TRUE(node.WaitForOutput("[自适应修正] service 就绪", 60s)) << node.Output();
  const auto call = [](const std::string& pose, int path_id) {
    return RunCli(fmt::format(
        "call /robot/arm_pos_error_correct ArmPosErrorCorrect '{{toilet_id: c01, path_id: {}, "
        "endpose_index: 90, task_type: \"{{task_name: close_lid, pose: {{{}}}}}\"}}' --timeout {}",
        path_id, pose, fixture_wait::ScaledSecondsText(std::chrono::seconds(30))));
  };
  const std::string good = "x: 0, y: 0, z: 0, qw: 1, qx: 0, qy: 0, qz: 0";
  const struct {
    const char* name;
    std::string pose;
    int path_id;
    const char* target;
    const char* warning;
  } rows[] = {
      {"request x NaN", "x: .nan, y: 0, z: 0, qw: 1, qx: 0, qy: 0, qz: 0", 3, "[0.512, 0.066, 0.9]",
       "pose x, y, z is not finite"},
      {"request y infinite", "x: 0, y: -.inf, z: 0, qw: 1, qx: 0, qy: 0, qz: 0", 3,
       "[0.512, 0.066, 0.9]", "pose x, y, z is not finite"},
      {"trajectory start NaN", good, 4, "[0.512, 0.066, 0.9]",
       "extra/grasp_source_metadata/position is not finite"},
      {"script target NaN", good, 3, "[.nan, 0.066, 0.9]",
       "grasp_points[0].position is not finite"},
      {"script target infinite", good, 3, "[0.512, .inf, 0.9]",
       "grasp_points[0].position is not finite"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Write(script_target, row.target);
    const std::string out = call(row.pose, row.path_id);
    const auto [x, y] = Offsets(out);
    EXPECT_EQ(x, std::vector<float>{0}) << out << node.Output();
    EXPECT_EQ(y, std::vector<float>{0}) << out;
    EXPECT_NE(node.Output().find(row.warning), std::string::npos) << node.Output();
    Write(script_target, "[0.512, 0.066, 0.9]");
    const auto [gx, gy] = Offsets(call(good, 3));
    ASSERT_EQ(gx.size(), 1u) << node.Output();
    EXPECT_NEAR(gx[0], 0.012, 1e-4);
    EXPECT_NEAR(gy[0], -0.034, 1e-4);
  }
  EXPECT_EQ(node.Output().find("nanmm"), std::string::npos);
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
