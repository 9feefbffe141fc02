// perception_main with the localisation service on, its two models tiny ONNX
// files that report the synthetic compartment's keypoints: the test publishes
// camera information, images and transforms and calls the service over DDS.
#include <gtest/gtest.h>

#include <quorvane_arm_perception_srvs/srv/arm_perception_common.hpp>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <std_msgs/msg/string.hpp>
#include <tf2_msgs/msg/tf_message.hpp>
#include <yaml-cpp/yaml.h>

#include "fixture_keypoint_dataset/keypoint_dataset.h"
#include "fixture_keypoint_dataset/plane_world.h"
#include "fixture_ros_domain/ros_domain.h"
#include "fixture_wait/wait.h"
#include "node_process.h"
#include "pipeline_rig.h"

namespace {

using namespace std::chrono_literals;
using node_test::fs::path;
using quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;
namespace fc = fixture_compartment;

constexpr int kKeypoints = 1000;
const Eigen::Isometry3d kRobotInMap =
    Eigen::Translation3d(2.0, 1.0, 0.0) * Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ());
const Eigen::Isometry3d kArmOnRobot = Eigen::Isometry3d(Eigen::Translation3d(0.1, 0.0, 0.3));

bool HasTransform(const std::vector<tf2_msgs::msg::TFMessage>& messages, const std::string& parent,
                  const std::string& child) {
  for (const auto& m : messages) {
    for (const auto& t : m.transforms) {
      if (t.header.frame_id == parent && t.child_frame_id == child) return true;
    }
  }
  return false;
}

void WriteFloats(const path& file, const std::vector<float>& v) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
}

// The two ONNX models reporting what a detector sees of the scene.
void MakeModels(const dedode_test::CompartmentScene& scene, const path& dir) {
  const fc::Observation seen = fc::Observe(scene.map, scene.camera, {}, scene.view);
  std::vector<float> kp, desc;
  for (int k = 0; k < kKeypoints; ++k) {
    const size_t i = static_cast<size_t>(k);
    const bool real = i < seen.pixels.size();
    const cv::Point2f px =
        real ? seen.pixels[i] : cv::Point2f(float((k * 37) % 640), float((k * 53) % 480));
    kp.push_back(2.0f * px.x / 640.0f - 1.0f);
    kp.push_back(2.0f * px.y / 480.0f - 1.0f);
    Eigen::VectorXf d = real ? scene.map.descriptors[static_cast<size_t>(seen.descriptor_of[i])]
                             : Eigen::VectorXf(Eigen::VectorXf::Random(256).normalized());
    desc.insert(desc.end(), d.data(), d.data() + 256);
  }
  WriteFloats(dir / "kp.f32", kp);
  WriteFloats(dir / "desc.f32", desc);
  const std::string cmd = "/usr/bin/python3 " LOC_MODEL_SCRIPT " " + dir.string() + " " +
                          (dir / "kp.f32").string() + " " + (dir / "desc.f32").string() + " " +
                          std::to_string(kKeypoints);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

void WriteConfig(const node_test::Prefix& prefix, const path& data, int cloud_interp) {
  const path cfg = prefix.config();
  YAML::Node loc = YAML::LoadFile((cfg / "dedode_inference_config.yaml").string());
  loc["cloud_interp"] = cloud_interp;
  loc["max_depth"] = 3.0;
  loc["toilet_data_path"] = data.string();
  loc["dual_softmax_inv_temp"] = 20.0;
  loc["dual_softmax_threshold"] = 0.1;
  loc["opt_thread_num"] = 2;
  loc["max_pose_opt_it"] = 50;  // bounded by iterations, not by time
  loc["max_opt_time_second"] = 120.0;
  std::ofstream(cfg / "dedode_inference_config.yaml") << YAML::Dump(loc);
  for (const char* role : {"detect", "description"}) {
    const path file = cfg / (std::string("dedode_") + role + "_engine.yaml");
    YAML::Node engine = YAML::LoadFile(file.string());
    engine["model_path"] = (prefix.root() / (std::string("dedode_") + role + ".onnx")).string();
    std::ofstream(file) << YAML::Dump(engine);
  }
}

// Node parameters written into the prefix's parameter file (a file's node
// keys beat "-p" overrides).
void SetParams(const node_test::Prefix& prefix, const std::map<std::string, YAML::Node>& values) {
  YAML::Node file = YAML::LoadFile(prefix.default_params().string());
  for (const auto& [key, value] : values)
    file["arm_perception_node"]["ros__parameters"][key] = value;
  std::ofstream(prefix.default_params()) << YAML::Dump(file);
}

geometry_msgs::msg::TransformStamped Stamped(const std::string& parent, const std::string& child,
                                             const Eigen::Isometry3d& pose) {
  geometry_msgs::msg::TransformStamped t;
  t.header.frame_id = parent;
  t.child_frame_id = child;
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

sensor_msgs::msg::Image ImageMsg(const cv::Mat& img, const std::string& encoding,
                                 const rclcpp::Time& stamp) {
  sensor_msgs::msg::Image m;
  m.header.stamp = stamp;
  m.header.frame_id = "cam_color";
  m.height = static_cast<uint32_t>(img.rows);
  m.width = static_cast<uint32_t>(img.cols);
  m.encoding = encoding;
  m.step = static_cast<uint32_t>(img.step[0]);
  m.data.assign(img.data, img.data + img.step[0] * img.rows);
  return m;
}

class LocProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("ROS_DOMAIN_ID", fixture_ros_domain::DomainText().c_str(), 1);
    rclcpp::init(0, nullptr);
  }
  static void TearDownTestSuite() { rclcpp::shutdown(); }
};

TEST_F(LocProcess, LocalisesTheArmBaseOffItsMappingPose) {
  node_test::Prefix prefix;
  const dedode_test::CompartmentScene scene;
  const path data = prefix.root() / "data";
  scene.WriteDataSet(data.string(), "a1", "close");
  {
    node_test::fs::create_directories(data / "a1/traj/close");
    const Eigen::Quaterniond q(kRobotInMap.linear());
    std::ofstream out(data / "a1/traj/close/base_footprint2map2d.json");
    out.precision(17);
    out << "{\"position\": [2, 1, 0], \"orientation\": [" << q.w() << ", " << q.x() << ", " << q.y()
        << ", " << q.z() << "], \"child_frame_id\": \"base_footprint\", "
        << "\"frame_id\": \"map\"}";
  }
  MakeModels(scene, prefix.root());
  WriteConfig(prefix, data, 8);

  // The arm base stands 5 cm / 3 degrees off where it stood while mapping;
  // the camera sees what the scene's camera sees.
  const Eigen::Isometry3d offset = fixture::Perturb(Eigen::Isometry3d::Identity(), 0.05, 3.0);
  const Eigen::Isometry3d camera = dedode_test::IsometryOf(scene.camera);
  const Eigen::Isometry3d robot_now = kRobotInMap * kArmOnRobot * offset * kArmOnRobot.inverse();

  auto node = std::make_shared<rclcpp::Node>("loc_process_test");
  auto tf_pub = node->create_publisher<tf2_msgs::msg::TFMessage>("/tf_static",
                                                                 rclcpp::QoS(10).transient_local());
  tf2_msgs::msg::TFMessage tf;
  tf.transforms = {Stamped("map", "base_footprint", robot_now),
                   Stamped("base_footprint", "base_link", kArmOnRobot),
                   Stamped("base_link", "arm_camera_tool_link", offset.inverse() * camera)};
  tf_pub->publish(tf);
  auto color_pub = node->create_publisher<sensor_msgs::msg::Image>("/camera/color/image_raw", 10);
  auto depth_pub = node->create_publisher<sensor_msgs::msg::Image>("/camera/depth/image_raw", 10);
  auto info_color =
      node->create_publisher<sensor_msgs::msg::CameraInfo>("/camera/color/camera_info", 10);
  auto info_depth =
      node->create_publisher<sensor_msgs::msg::CameraInfo>("/camera/depth/camera_info", 10);
  std::mutex mutex;
  std::vector<std::string> results;
  std::vector<tf2_msgs::msg::TFMessage> statics;
  auto res_sub = node->create_subscription<std_msgs::msg::String>(
      "/loc_res", 10, [&](std_msgs::msg::String::ConstSharedPtr m) {
        std::lock_guard<std::mutex> lock(mutex);
        results.push_back(m->data);
      });
  auto static_sub = node->create_subscription<tf2_msgs::msg::TFMessage>(
      "/tf_static", rclcpp::QoS(10).transient_local(),
      [&](tf2_msgs::msg::TFMessage::ConstSharedPtr m) {
        std::lock_guard<std::mutex> lock(mutex);
        statics.push_back(*m);
      });
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    sensor_msgs::msg::CameraInfo info;
    info.header.frame_id = "cam_color";
    info.width = 640;
    info.height = 480;
    const cv::Matx33d k = scene.camera.K();
    for (int i = 0; i < 9; ++i) info.k[static_cast<size_t>(i)] = k.val[i];
    while (!stop) {
      info_color->publish(info);
      info_depth->publish(info);
      const rclcpp::Time now = node->now();
      color_pub->publish(ImageMsg(scene.view.color, "bgr8", now));
      depth_pub->publish(ImageMsg(scene.view.depth, "16UC1", now));
      std::this_thread::sleep_for(50ms);
    }
  });
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  std::thread spinner([&] { executor.spin(); });

  SetParams(prefix, {{"use_dedode_loc", YAML::Node(true)},
                     {"is_read_camera_info_from_topic", YAML::Node(true)},
                     {"loc_image_error_threshold", YAML::Node(0.01)},
                     {"loc_cloud_error_threshold", YAML::Node(0.01)},
                     {"loc_plane_error_threshold", YAML::Node(0.01)},
                     {"loc_service_name", YAML::Node("/loc_proc")}});
  node_test::NodeProcess proc(prefix, {}, fixture_ros_domain::DomainText());
  const bool ready = proc.WaitForOutput("InitOhters successfully", 60s);
  YAML::Node answer;
  std::string failure;
  auto client = node->create_client<ArmPerceptionCommon>("/loc_proc");
  // Alias bombs, as a field and under an unused key, are answered after the
  // localisation, and a request refused at once right after each within a
  // second.
  const auto answered = [&](const std::string& text, std::chrono::milliseconds limit) {
    auto one = std::make_shared<ArmPerceptionCommon::Request>();
    one->request = text;
    return client->async_send_request(one).wait_for(limit) == std::future_status::ready;
  };
  std::vector<std::string> localisation_results;
  std::size_t late_volatile_count = 0;
  std::size_t late_kept_count = 0;
  // Subscribers of the result that come after the first one was written.
  std::vector<std::string> late_volatile;
  std::vector<std::string> late_kept;
  rclcpp::Subscription<std_msgs::msg::String>::SharedPtr late_subs[2];
  if (ready) {
    auto request = std::make_shared<ArmPerceptionCommon::Request>();
    request->request = "{task_type: loc_no_aruco, uuid: a1, map_type: close}";
    auto call = [&]() -> std::string {
      auto future = client->async_send_request(request);
      if (future.wait_for(fixture_wait::Scaled(60s)) != std::future_status::ready) {
        return "no answer";
      }
      answer = YAML::Load(future.get()->response);
      return "";
    };
    if (!client->wait_for_service(fixture_wait::Scaled(60s))) {
      failure = "no service";
    } else if (failure = call(); failure.empty()) {
      // The result and the transform go out with the answer.
      fixture_wait::WaitUntil(
          [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !results.empty() && HasTransform(statics, "base_link", "aruco_world");
          },
          30s);
      // A late subscriber gets no result written before it subscribed,
      // whatever durability it asks for, and a VOLATILE one gets the next:
      // the writer offers VOLATILE, as Humble's does, so a TRANSIENT_LOCAL
      // one is not matched, although the writer keeps a result until it is
      // acknowledged.
      int slot = 0;
      for (auto* docs : {&late_volatile, &late_kept}) {
        const rclcpp::QoS qos =
            docs == &late_kept ? rclcpp::QoS(10).transient_local() : rclcpp::QoS(10);
        late_subs[slot++] = node->create_subscription<std_msgs::msg::String>(
            "/loc_res", qos, [&, docs](std_msgs::msg::String::ConstSharedPtr m) {
              std::lock_guard<std::mutex> lock(mutex);
              docs->push_back(m->data);
            });
      }
      fixture_wait::WaitUntil([&] { return late_subs[0]->get_publisher_count() > 0; }, 30s);
      failure = call();
      fixture_wait::WaitUntil(
          [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return results.size() >= 2 && !late_volatile.empty();
          },
          30s);
    }
    // The alias bombs below may localise too: the counts are taken here.
    std::lock_guard<std::mutex> lock(mutex);
    localisation_results = results;
    late_volatile_count = late_volatile.size();
    late_kept_count = late_kept.size();
  }
  if (ready && failure.empty() &&
      (!answered("task_type: loc_no_aruco\nmap_type: close\n" + node_test::AliasBomb("uuid: *a9\n"),
                 fixture_wait::Scaled(60s)) ||
       !answered("{task_type: none}", fixture_wait::Scaled(1s)) ||
       !answered("task_type: loc_no_aruco\nmap_type: close\nuuid: zz\n" +
                     node_test::AliasBomb("spare: *a9\n"),
                 fixture_wait::Scaled(60s)) ||
       !answered("{task_type: none}", fixture_wait::Scaled(1s)))) {
    failure = "an alias bomb or the request after it not answered";
  }
  stop = true;
  publisher.join();
  proc.Signal(SIGINT);
  proc.WaitExit(20s);
  executor.cancel();
  spinner.join();
  ASSERT_TRUE(ready) << proc.Output();
  ASSERT_TRUE(failure.empty()) << failure << "\n" << proc.Output();

  ASSERT_TRUE(answer["success"].as<bool>()) << YAML::Dump(answer) << proc.Output();
  const auto t = answer["arm_base_end"]["translation"].as<std::vector<double>>();
  const auto q = answer["arm_base_end"]["rotation"].as<std::vector<double>>();
  const Eigen::Isometry3d found =
      Eigen::Translation3d(t[0], t[1], t[2]) * Eigen::Quaterniond(q[0], q[1], q[2], q[3]);
  const dedode_test::PoseGap gap = dedode_test::Gap(found, offset);
  EXPECT_LT(gap.metres, 0.005);
  EXPECT_LT(gap.degrees, 0.3);

  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(localisation_results.size(), 2u);  // one for each request
  EXPECT_EQ(late_volatile_count, 1u);
  EXPECT_EQ(late_kept_count, 0u) << "a result reached a reader the writer does not match";
  bool broadcast = false;
  for (const auto& m : statics) {
    for (const auto& s : m.transforms) {
      if (s.header.frame_id != "base_link" || s.child_frame_id != "aruco_world") continue;
      const Eigen::Vector3d wt(s.transform.translation.x, s.transform.translation.y,
                               s.transform.translation.z);
      EXPECT_LT((wt - found.inverse().translation()).norm(), 1e-4);
      broadcast = true;
    }
  }
  EXPECT_TRUE(broadcast);
}

TEST_F(LocProcess, BadLocaliserSettingsFailTheStart) {
  struct Case {
    const char* name;
    int cloud_interp;
    std::string service;
    std::vector<std::string> errors;  // in this order
  };
  const Case cases[] = {
      {"cloud_interp 0",
       0,
       "/loc_proc2",
       {"read dedode config failed", "InitLocService failed.", "InitOthers Failed."}},
      {"empty service name",
       8,
       "",
       {"loc service name \"\" refused", "InitLocService failed.", "InitOthers Failed."}},
  };
  const dedode_test::CompartmentScene scene;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node_test::Prefix prefix;
    MakeModels(scene, prefix.root());
    WriteConfig(prefix, prefix.root() / "data", c.cloud_interp);
    SetParams(prefix,
              {{"use_dedode_loc", YAML::Node(true)}, {"loc_service_name", YAML::Node(c.service)}});
    node_test::NodeProcess proc(prefix, {}, fixture_ros_domain::DomainText());
    const int status = proc.WaitExit(60s);
    ASSERT_TRUE(WIFEXITED(status)) << proc.Output();
    EXPECT_EQ(WEXITSTATUS(status), 255);
    const std::string out = proc.Output();
    size_t at = 0;
    for (const std::string& e : c.errors) {
      const size_t found = out.find("[ERROR] " + e, at);
      EXPECT_NE(found, std::string::npos) << e << "\n" << out;
      if (found != std::string::npos) at = found;
    }
  }
}

}  // namespace
