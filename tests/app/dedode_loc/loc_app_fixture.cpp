#include "loc_app_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "fixture_ros_domain/ros_domain.h"
#include "fixture_urdf_arm/urdf_arm.h"
#include "fixture_wait/wait.h"

namespace loc_test {
namespace {

fs::path g_prefix;

void WriteEngineYaml(const fs::path& path, const nuvexia::alg::common::AIEngineConfig& c) {
  YAML::Node n;
  n["model_path"] = c.model_path;
  n["input_len"] = c.input_len;
  n["output_len"] = c.output_len;
  n["rk_want_float_flag"] = false;
  n["framework"] = c.framework;
  n["input_shape"] = c.input_shape;
  n["output_shape"] = c.output_shape;
  n["input_format"] = std::map<std::string, int>{};
  n["output_format"] = std::map<std::string, int>{};
  n["input_type"] = c.input_type;
  n["output_type"] = c.output_type;
  std::ofstream(path) << YAML::Dump(n);
}

// The localiser YAML of the scripted engine, from the rig's settings.
void WriteLocaliserYaml(const fs::path& path) {
  const auto c = dedode_test::RigConfig(DataRoot().string(), false);
  YAML::Node n;
  n["detect_config_path"] = "scripted_detect.yaml";
  n["match_config_path"] = "scripted_match.yaml";
  n["description_config_path"] = "scripted_description.yaml";
  n["cloud_interp"] = c.cloud_interp;
  n["depth_scale"] = c.depth_scale;
  n["max_depth"] = c.max_depth;
  n["min_depth"] = c.min_depth;
  n["max_kp_num"] = c.max_kp_num;
  n["max_pose_opt_it"] = c.max_pose_opt_it;
  n["min_pose_tolerance"] = c.min_pose_tolerance;
  n["error_ratio"] = c.error_ratio;
  n["min_distance"] = c.min_distance;
  n["pre_match_voxel_size"] = c.pre_match_voxel_size;
  n["pre_match_score_threshold"] = c.pre_match_score_threshold;
  n["points_pairs_scale"] = c.points_pairs_scale;
  n["cloud_scale"] = c.cloud_scale;
  n["plan_scale"] = c.plan_scale;
  n["pre_match_image_error_threshold"] = c.pre_match_image_error_threshold;
  n["toilet_data_path"] = c.toilet_data_path;
  n["max_opt_time_second"] = c.max_opt_time_second;
  n["verbose"] = false;
  n["save_path_base"] = (g_prefix / "dumps").string();
  n["dual_softmax_threshold"] = c.dual_softmax_threshold;
  n["dual_softmax_inv_temp"] = c.dual_softmax_inv_temp;
  n["use_gpu_match"] = false;
  n["opt_thread_num"] = c.opt_thread_num;
  n["image_match_pairs_threshold"] = c.image_match_pairs_threshold;
  n["record_input"] = false;
  n["record_path_base"] = (g_prefix / "records").string();
  n["image_points_pair_distance_threshold"] = c.image_points_pair_distance_threshold;
  std::ofstream(path) << YAML::Dump(n);
}

class LocEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    g_prefix = fs::temp_directory_path() / ("dedode_loc_" + std::to_string(::getpid()));
    fs::create_directories(g_prefix / "share/ament_index/resource_index/packages");
    std::ofstream(g_prefix / "share/ament_index/resource_index/packages/quorvane_arm_perception");
    fs::create_directories(ConfigDir());
    fs::create_directories(DataRoot());
    fixture_urdf_arm::InstallPackage(g_prefix);
    for (const char* role : {"detect", "description", "match"}) {
      WriteEngineYaml(ConfigDir() / (std::string("scripted_") + role + ".yaml"),
                      fixture_compartment::ScriptedConfig(role));
    }
    WriteLocaliserYaml(ConfigDir() / "dedode_test.yaml");
    fs::copy_file(fs::path(PERCEPTION_CONFIG_DIR) / "workflow.yaml", ConfigDir() / "workflow.yaml");
    fixture_compartment::ScriptedEngine();
    ::setenv("AMENT_PREFIX_PATH", g_prefix.c_str(), 1);
    fixture_ros_domain::UseOwnDomain();
    rclcpp::init(0, nullptr);
  }
  void TearDown() override {
    rclcpp::shutdown();
    fs::remove_all(g_prefix);
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new LocEnv);

std::shared_ptr<rclcpp::Node> MakeNode(const std::vector<rclcpp::Parameter>& params) {
  static int n = 0;
  rclcpp::NodeOptions options;
  options.parameter_overrides(params);
  return std::make_shared<rclcpp::Node>("loc_app_under_test_" + std::to_string(n++), options);
}

}  // namespace

fs::path ConfigDir() { return g_prefix / "share/quorvane_arm_perception/config"; }
fs::path DataRoot() { return g_prefix / "data"; }

LocApp::LocApp(const std::vector<rclcpp::Parameter>& params) : PerceptionApp(MakeNode(params)) {}

bool LocApp::InitOthers() {
  for (const auto& [frame, info] : cameras) {
    color_camera_infos_[frame] = std::make_shared<sensor_msgs::msg::CameraInfo>(info);
  }
  return PerceptionApp::InitOthers();
}

bool LocApp::Start() {
  Init();  // ends the process on a failed step
  return true;
}

std::vector<rclcpp::Parameter> LocParams(const std::string& tag,
                                         std::vector<rclcpp::Parameter> more) {
  std::vector<rclcpp::Parameter> p = {
      rclcpp::Parameter("camera_topics", std::vector<std::string>{"/cam_a/color/image_raw"}),
      rclcpp::Parameter("use_dedode_loc", true),
      rclcpp::Parameter("use_toilet_seg", false),
      rclcpp::Parameter("use_toilet_seg_close", false),
      rclcpp::Parameter("use_toilet_seg_adaptive", false),
      rclcpp::Parameter("use_dirty_seg", false),
      rclcpp::Parameter("urdf_path", fixture_urdf_arm::kArmUrdfUri),
      rclcpp::Parameter("tool_stl_path", fixture_urdf_arm::kToolStlUri),
      rclcpp::Parameter("is_read_camera_info_from_topic", false),
      rclcpp::Parameter("loc_service_name", "/loc_" + tag),
      rclcpp::Parameter("loc_res_topic", "/loc_res_" + tag),
      rclcpp::Parameter("loc_color_camera_topic", "/loc_" + tag + "/color"),
      rclcpp::Parameter("loc_depth_camera_topic", "/loc_" + tag + "/depth"),
      rclcpp::Parameter("dedode_inference_config_path", "dedode_test.yaml"),
      rclcpp::Parameter("workflow_path", "workflow.yaml"),
      rclcpp::Parameter("loc_image_error_threshold", 0.01),
      rclcpp::Parameter("loc_cloud_error_threshold", 0.01),
      rclcpp::Parameter("loc_plane_error_threshold", 0.01)};
  p.insert(p.end(), more.begin(), more.end());
  return p;
}

ImagePublisher::ImagePublisher(const std::shared_ptr<rclcpp::Node>& node,
                               const std::string& color_topic, const std::string& depth_topic,
                               cv::Mat color, cv::Mat depth)
    : node_(node), color_(std::move(color)), depth_(std::move(depth)) {
  color_pub_ = node_->create_publisher<sensor_msgs::msg::Image>(color_topic, 10);
  depth_pub_ = node_->create_publisher<sensor_msgs::msg::Image>(depth_topic, 10);
  thread_ = std::thread([this] {
    while (!stop_) {
      Frames f;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        f = frames_;
      }
      if (f.on) {
        const rclcpp::Time stamp = node_->now() - rclcpp::Duration::from_seconds(f.age_s);
        for (bool is_color : {true, false}) {
          sensor_msgs::msg::Image m;
          m.header.stamp = stamp;
          m.header.frame_id = is_color ? f.color_frame : f.depth_frame;
          const cv::Mat& img = is_color ? color_ : depth_;
          m.height = static_cast<uint32_t>(img.rows);
          m.width = static_cast<uint32_t>(img.cols);
          m.encoding = is_color ? f.color_encoding : "16UC1";
          m.step = static_cast<uint32_t>(img.step[0]);
          if (is_color && f.color_encoding == "8UC2") {
            m.step = static_cast<uint32_t>(img.cols * 2);
            m.data.assign(img.data, img.data + m.step * img.rows);
          } else {
            m.data.assign(img.data, img.data + img.step[0] * img.rows);
          }
          (is_color ? color_pub_ : depth_pub_)->publish(m);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

ImagePublisher::~ImagePublisher() {
  stop_ = true;
  thread_.join();
}

void ImagePublisher::Set(const Frames& frames) {
  std::lock_guard<std::mutex> lock(mutex_);
  frames_ = frames;
}

ResultListener::ResultListener(const std::shared_ptr<rclcpp::Node>& node,
                               const std::string& topic) {
  sub_ = node->create_subscription<std_msgs::msg::String>(
      topic, 10, [this](const std_msgs::msg::String::ConstSharedPtr msg) {
        std::lock_guard<std::mutex> lock(mutex_);
        docs_.push_back(msg->data);
      });
}

bool ResultListener::Matched() const { return sub_->get_publisher_count() > 0; }

std::vector<std::string> ResultListener::Take(size_t expected, int settle_ms) {
  fixture_wait::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return docs_.size() >= expected;
      },
      std::chrono::seconds(30));
  std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  out.swap(docs_);
  return out;
}

void WritePoseFile(const fs::path& compartment, const std::string& map_type,
                   const Eigen::Isometry3d& pose, const std::string& child,
                   const std::string& frame, double w_scale) {
  const fs::path dir = compartment / "traj" / map_type;
  fs::create_directories(dir);
  const Eigen::Quaterniond q(pose.linear());
  std::ofstream out(dir / "base_footprint2map2d.json");
  out.precision(17);
  out << "{\"position\": [" << pose.translation().x() << ", " << pose.translation().y() << ", "
      << pose.translation().z() << "], \"orientation\": [" << q.w() * w_scale << ", "
      << q.x() * w_scale << ", " << q.y() * w_scale << ", " << q.z() * w_scale
      << "], \"child_frame_id\": \"" << child << "\", \"frame_id\": \"" << frame << "\"}\n";
}

sensor_msgs::msg::CameraInfo CameraInfoOf(const fixture_scene::Camera& camera,
                                          const std::vector<double>& distortion) {
  sensor_msgs::msg::CameraInfo info;
  info.width = static_cast<uint32_t>(camera.width);
  info.height = static_cast<uint32_t>(camera.height);
  const cv::Matx33d k = camera.K();
  for (int i = 0; i < 9; ++i) info.k[static_cast<size_t>(i)] = k.val[i];
  info.d = distortion;
  return info;
}

}  // namespace loc_test
