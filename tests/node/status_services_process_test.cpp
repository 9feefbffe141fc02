// perception_main with the toilet status, close and dirt status services on:
// models generated at test time (ONNX, fixed outputs planted from a rendered
// scene), camera information, images and the camera transform published by
// this test, requests sent with ros_cli as a user would.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <quorvane_arm_perception_srvs/srv/arm_perception_common.hpp>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <tf2_ros/static_transform_broadcaster.h>
#include <thread>

#include <Eigen/Geometry>
#include <cv_bridge/cv_bridge.h>
#include <yaml-cpp/yaml.h>

#include "crafted_images.h"
#include "request_image_rows.h"
#include "fixture_compartment_tree/compartment_tree.h"
#include "fixture_compartment_tree/tree_texts.h"
#include "fixture_ros_domain/ros_test_environment.h"
#include "fixture_scene/scene.h"
#include "fixture_tensor/onnx_model.h"
#include "fixture_tensor/tensor_builder.h"
#include "node_process.h"
#include "fixture_wait/sanitizer_stage.h"

namespace node_test {
namespace {

using namespace std::chrono_literals;
namespace fct = fixture_compartment_tree;

const std::string g_domain = fixture_ros_domain::DomainText();

const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new fixture_ros_domain::RosTestEnvironment);

const char kColorTopic[] = "/cam/color/image_raw";
const char kDepthTopic[] = "/cam/depth/image_raw";
const char kFrame[] = "cam_color_optical_frame";
const char kBowlmaskPost[] =
    "conf_thres: 0.5\nnms_thres: 0.45\ntopk: 20\n"
    "class: {0: lid_front, 1: lid_back, 2: seat_front, 3: seat_back}\n"
    "merged_classes: {0: 0, 1: 0, 2: 1, 3: 1}\n"
    "fine_class_sign_map: {0: 1, 1: -1, 2: 1, 3: -1}\n";
const char kGrimemapPost[] = "conf_thres: 0.5\nnms_thres: 0.45\ntopk: 20\n";

// The arm base stands in the map at (2, -1.5, 0), turned 90 degrees: the
// compartment's file holds map coordinates, the camera sees the base frame.
const Eigen::Vector3d kBaseInMap(2.0, -1.5, 0.0);
const Eigen::Quaterniond kBaseTurn(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()));
const char kBaseLocation[] =
    "translation: [2.0, -1.5, 0.0]\nrotation: [0.7071067811865476, 0, 0, 0.7071067811865476]\n";

bool HasCrash(const std::string& out) {
  for (const char* crash :
       {"Segmentation fault", "terminate called", "Aborted", "core dumped", "AddressSanitizer"}) {
    if (out.find(crash) != std::string::npos) return true;
  }
  return false;
}

// Runs a program with an argument vector (no shell), output captured.
struct ProgramRun {
  int exit_code = -1;
  std::string output;
};
ProgramRun RunProgram(std::vector<std::string> args) {
  ProgramRun run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof(buf))) > 0) run.output.append(buf, n);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(fds[0]);
  return run;
}

// The answer document of one ros_cli call, or a null node.
YAML::Node Call(const std::string& service, const std::string& request_text,
                ProgramRun* raw = nullptr) {
  YAML::Emitter request;
  request << YAML::BeginMap << YAML::Key << "request" << YAML::Value << YAML::DoubleQuoted
          << request_text << YAML::EndMap;
  ProgramRun run =
      RunProgram({ROS_CLI_PATH, "call", service, "ArmPerceptionCommon", request.c_str(),
                  "--timeout", fixture_wait::ScaledSecondsText(std::chrono::seconds(60))});
  if (raw != nullptr) *raw = run;
  const auto at = run.output.find("response:\n");
  if (run.exit_code != 0 || at == std::string::npos) return YAML::Node();
  const YAML::Node envelope = YAML::Load(run.output.substr(at + 10));
  return YAML::Load(envelope["response"].as<std::string>());
}

std::string PngBase64(const cv::Mat& image);
std::string Base64(const std::vector<unsigned char>& bytes);

// A camera driver and transform publisher in this process: the scene's
// images with their camera information ten times a second, and the camera
// pose as a static transform.
class Driver {
 public:
  Driver(const fixture_scene::Rendering& r, const fixture_scene::Camera& camera)
      : node_(std::make_shared<rclcpp::Node>("fake_camera_driver")) {
    auto color_pub = node_->create_publisher<sensor_msgs::msg::Image>(kColorTopic, 10);
    auto depth_pub = node_->create_publisher<sensor_msgs::msg::Image>(kDepthTopic, 10);
    auto info_pub =
        node_->create_publisher<sensor_msgs::msg::CameraInfo>("/cam/color/camera_info", 10);
    auto depth_info_pub =
        node_->create_publisher<sensor_msgs::msg::CameraInfo>("/cam/depth/camera_info", 10);
    std_msgs::msg::Header header;
    header.frame_id = kFrame;
    auto color = cv_bridge::CvImage(header, "bgr8", r.color).toImageMsg();
    auto depth = cv_bridge::CvImage(header, "16UC1", r.depth).toImageMsg();
    sensor_msgs::msg::CameraInfo info;
    info.header = header;
    info.width = camera.width;
    info.height = camera.height;
    const cv::Matx33d K = camera.K();
    for (int i = 0; i < 9; ++i) info.k[i] = K.val[i];

    tf_ = std::make_shared<tf2_ros::StaticTransformBroadcaster>(node_);
    geometry_msgs::msg::TransformStamped pose;
    pose.header.frame_id = "base_link";
    pose.child_frame_id = "arm_camera_tool_link";
    pose.transform.translation.x = camera.t.x();
    pose.transform.translation.y = camera.t.y();
    pose.transform.translation.z = camera.t.z();
    pose.transform.rotation.w = camera.q.w();
    pose.transform.rotation.x = camera.q.x();
    pose.transform.rotation.y = camera.q.y();
    pose.transform.rotation.z = camera.q.z();
    geometry_msgs::msg::TransformStamped base = pose;
    base.header.frame_id = "map";
    base.child_frame_id = "base_link";
    base.transform.translation.x = kBaseInMap.x();
    base.transform.translation.y = kBaseInMap.y();
    base.transform.translation.z = kBaseInMap.z();
    base.transform.rotation.w = kBaseTurn.w();
    base.transform.rotation.x = kBaseTurn.x();
    base.transform.rotation.y = kBaseTurn.y();
    base.transform.rotation.z = kBaseTurn.z();
    tf_->sendTransform(std::vector<geometry_msgs::msg::TransformStamped>{pose, base});

    sensor_msgs::msg::CameraInfo depth_info = info;
    depth_info.header.frame_id = "cam_depth_optical_frame";
    thread_ = std::thread([=] {
      while (!stop_) {
        info_pub->publish(info);
        depth_info_pub->publish(depth_info);
        color_pub->publish(*color);
        depth_pub->publish(*depth);
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~Driver() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::shared_ptr<rclcpp::Node> node_;
  std::shared_ptr<tf2_ros::StaticTransformBroadcaster> tf_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Everything the node needs on disk: configuration files with generated
// models, the compartment "scene" and a picture for the dirt service.
class StatusServicesSetup {
 public:
  StatusServicesSetup() {
    const auto scene = fixture_scene::StandardToilet(37.0, 0.0);
    // The detector wants the point density of a 1280 x 720 view.
    camera_ = fixture_scene::LookAt({0.85, 0.05, 1.6}, {0.12, 0.0, 0.42});
    rendering_ = fixture_scene::Render(scene, camera_);
    WritePoseInfo(scene);
    fixture_tensor::ModelSpec toilet;
    toilet.sources = {cv::Size(camera_.width, camera_.height)};
    WriteModel("bowlmask", toilet, {fixture_scene::PlantedObjects(rendering_)}, kBowlmaskPost);

    fixture_tensor::ModelSpec dirt;
    dirt.classes = 3;
    dirt.sources = {cv::Size(640, 480)};
    fixture_tensor::PlantedObject stain;
    stain.label = 2;
    stain.box = cv::Rect(200, 150, 160, 120);
    stain.prob = 0.8f;
    WriteModel("grimemap", dirt, {{stain}}, kGrimemapPost);
    // The dirt model's objects lie in a 640 x 480 picture.
    cv::resize(rendering_.color, dirt_picture_, cv::Size(640, 480));
    picture_ = tree_.root() / "scene" / "dirt.png";
    cv::imwrite(picture_.string(), dirt_picture_);
  }

  std::vector<std::string> Args(bool read_camera_info = true) const {
    std::vector<std::string> args;
    const auto set = [&](const std::string& name, const std::string& value) {
      args.push_back("-p");
      args.push_back("arm_perception_node:" + name + ":=" + value);
    };
    set("use_toilet_seg", "true");
    set("use_toilet_seg_close", "true");
    set("use_dirty_seg", "true");
    set("is_read_camera_info_from_topic", read_camera_info ? "true" : "false");
    set("camera_topics", std::string("[") + kColorTopic + "]");
    set("toilet_status_color_camera_topic", kColorTopic);
    set("toilet_status_depth_camera_topic", kDepthTopic);
    set("dirty_status_color_camera_topic", kColorTopic);
    set("toilet_info_root_path", tree_.root().string());
    set("record_toilet_detection", "false");
    set("record_toilet_detection_path_base", (tree_.base() / "records").string());
    return args;
  }

  const Prefix& prefix() const { return prefix_; }
  const fixture_scene::Rendering& rendering() const { return rendering_; }
  const fixture_scene::Camera& camera() const { return camera_; }
  const std::filesystem::path& picture() const { return picture_; }
  // A file below the image roots, for requests that name it.
  std::filesystem::path WriteRequestFile(const std::vector<unsigned char>& bytes) const {
    const auto path = tree_.root() / "scene" / "request.img";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  const cv::Mat& dirt_picture() const { return dirt_picture_; }
  void BreakPostProcess(const std::string& name) const {
    std::ofstream(prefix_.config() / ("post_process_" + name + ".yaml")) << "conf_thres: [\n";
  }

 private:
  void WritePoseInfo(const fixture_scene::Scene& scene) {
    std::string text;
    const char* names[] = {"lid_front", "lid_back", "seat_front", "seat_back"};
    const fixture_scene::HingedPart* parts[] = {&scene.lid, &scene.lid, &scene.seat, &scene.seat};
    const double angles[] = {0.0, 100.0, 0.0, 95.0};
    for (int i = 0; i < 4; ++i) {
      const auto in_map = [](const Eigen::Vector3d& p) -> Eigen::Vector3d {
        return kBaseTurn * p + kBaseInMap;
      };
      fct::PartPose pose;
      pose.axis_left = in_map(parts[i]->hinge_left);
      pose.axis_right = in_map(parts[i]->hinge_right);
      pose.grasp_point = in_map(parts[i]->PointAt(0.9 * parts[i]->length, angles[i]));
      pose.grasp_direction = kBaseTurn * parts[i]->NormalAt(angles[i]);
      pose.open_angle_deg = angles[i];
      text += fct::PartSectionText(names[i], pose);
    }
    text += fct::ToiletPoseSectionText(kBaseTurn * Eigen::Vector3d(0, 0, 1),
                                       kBaseTurn * Eigen::Vector3d(-1, 0, 0));
    tree_.WritePoseInfo("scene", "all_open", text);
  }

  // The engine configuration, the post-process file and an ONNX model that
  // answers with the outputs of the planted objects.
  void WriteModel(const std::string& name, const fixture_tensor::ModelSpec& spec,
                  const std::vector<std::vector<fixture_tensor::PlantedObject>>& objects,
                  const char* post_process) {
    const auto dir = prefix_.root() / ("model_" + name);
    std::filesystem::create_directories(dir);
    const auto config = fixture_tensor::WriteConstantOnnxModel(
        spec, fixture_tensor::BuildOutputs(spec, objects), dir, "model.onnx");
    fixture_tensor::WriteEngineYaml(config, prefix_.config() / ("ai_engine_" + name + ".yaml"));
    std::ofstream(prefix_.config() / ("post_process_" + name + ".yaml")) << post_process;
  }

  Prefix prefix_;
  fct::CompartmentTree tree_;
  fixture_scene::Camera camera_;
  fixture_scene::Rendering rendering_;
  std::filesystem::path picture_;
  cv::Mat dirt_picture_;
};

std::string PngBase64(const cv::Mat& image) {
  std::vector<unsigned char> png;
  cv::imencode(".png", image, png);
  return Base64(png);
}

std::string Base64(const std::vector<unsigned char>& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) text += kAlphabet[(v >> s) & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= bytes[i + 1] << 8;
    text += kAlphabet[(v >> 18) & 63];
    text += kAlphabet[(v >> 12) & 63];
    text += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

// The node's three image services, called from this process as another
// node would, each answer timed from request to reply.
using ArmPerceptionCommon = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;

class ImageServiceCaller {
 public:
  ImageServiceCaller() : node_(std::make_shared<rclcpp::Node>("image_service_caller")) {
    for (const char* name : {"/toilet_status", "/toilet_status_close", "/dirty_status"}) {
      clients_[name] = node_->create_client<ArmPerceptionCommon>(name);
    }
    executor_.add_node(node_);
    spin_ = std::thread([this] {
      while (!stop_) executor_.spin_once(20ms);
    });
  }
  ~ImageServiceCaller() {
    stop_ = true;
    spin_.join();
  }

  struct Answer {
    YAML::Node document;  // null when none came
    double seconds = 0;
  };
  Answer Call(const std::string& service, const std::string& text) {
    Answer answer;
    const auto& client = clients_.at(service);
    if (!client->wait_for_service(fixture_wait::Scaled(60s))) return answer;
    auto request = std::make_shared<ArmPerceptionCommon::Request>();
    request->request = text;
    const auto start = std::chrono::steady_clock::now();
    auto future = client->async_send_request(request).future.share();
    // A bound on waiting, far beyond the decode worker's own limits.
    if (future.wait_for(fixture_wait::Scaled(60s)) != std::future_status::ready) return answer;
    answer.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    answer.document = YAML::Load(future.get()->response);
    return answer;
  }

 private:
  std::shared_ptr<rclcpp::Node> node_;
  std::map<std::string, rclcpp::Client<ArmPerceptionCommon>::SharedPtr> clients_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::thread spin_;
  std::atomic<bool> stop_{false};
};

// Fields of /proc/<pid>/stat after the command name.
std::vector<std::string> StatFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 2));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(task.path() / "children");
    for (pid_t child; in >> child;) children.push_back(child);
  }
  return children;
}

// CPU seconds of the node, of its children it has reaped (decode workers a
// limit ended) and of its live children (the decode worker).
double NodeTreeCpuSeconds(pid_t node) {
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const auto seconds = [tick](const std::vector<std::string>& f, std::size_t from, std::size_t n) {
    double sum = 0;
    for (std::size_t i = from; i < from + n && i < f.size(); ++i) sum += std::stod(f[i]);
    return sum / tick;
  };
  // After the state: utime, stime, cutime, cstime are fields 12..15 of the rest.
  double total = seconds(StatFields(node), 11, 4);
  for (const pid_t child : Children(node)) total += seconds(StatFields(child), 11, 2);
  return total;
}

long NodeStatusKb(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// The decode worker's CPU limit given to the node: the tables' limit
// stretched as every ceiling here is. In the sanitizer stage the
// instrumented worker decodes the ordinary picture sent after each row a few
// times slower, on the busiest machine; the one row the limit decides costs
// seconds either way.
const std::string& NodeCpuSecondsText() {
  static const std::string text = [] {
    char number[32];
    std::snprintf(number, sizeof(number), "%g",
                  status_test::kTableCpuSeconds * fixture_wait::TimeScale());
    return std::string(number);
  }();
  return text;
}

const std::string& NodeCpuLimitCause() {
  static const std::string text = "decoding passed its CPU limit of " + NodeCpuSecondsText() + " s";
  return text;
}

// The crafted files of the image tables, and the review's own files at their
// full size (too large for base64 text of at most 32 MiB).
std::vector<status_test::CraftedRow> CraftedRowsForTheNode() {
  using namespace status_test;
  std::vector<CraftedRow> rows = CostlyFiles();
  // The sanitizer stage plays the costly files only.
  if (!fixture_wait::InSanitizerStage()) {
    for (CraftedRow& row : HeaderBypasses()) rows.push_back(std::move(row));
  }
  const ImageBytes restarts = LibjpegFlatPicture(4000, 4000, 1, false, true, 1);
  const char* kNotDecoded = "Failed to decode base64 image";
  const char* kManyChunks = "PNG of more than 1000 chunks besides its image data";
  rows.push_back({"JPEG: 4000x4000, 6000 hidden scans", JpegHiddenScans(restarts, 6000, 1),
                  kNotDecoded, false, "JPEG of 6002 scans"});
  rows.push_back({"JPEG: 4000x4000, 10 x 6000 hidden scans chained",
                  JpegHiddenScans(restarts, 6000, 10), kNotDecoded, false, "JPEG of 60002 scans"});
  rows.push_back({"PNG: 2350000 tEXt chunks with bad CRCs (30 MB)",
                  CraftedPng(PngFlood(2'350'000, 0)), kNotDecoded, false, kManyChunks});
  rows.push_back({"PNG: 1700000 repeated tIME chunks (32 MB)", CraftedPng(PngFlood(0, 1'700'000)),
                  kNotDecoded, false, kManyChunks});
  // Broken files of the size of the picture the dirt service decoded just
  // before each row.
  for (CraftedRow& row : BrokenFiles(640, 480)) rows.push_back(std::move(row));
  for (CraftedRow& row : rows) {
    if (row.cause != nullptr && std::string(row.cause) == kTableCpuLimitCause) {
      row.cause = NodeCpuLimitCause().c_str();
    }
  }
  return rows;
}

// Every crafted file named by image_path: answered with its refusal, at a
// bounded cost to the node and its decode worker, the node's memory within
// 200 MB of where it stood, and an ordinary picture decoded right after.
void CraftedFilesOverTheMiddleware(const StatusServicesSetup& setup, NodeProcess& node,
                                   ImageServiceCaller& caller) {
  const std::string ordinary = "task_type: x\nimage: " + PngBase64(setup.dirt_picture());
  const pid_t pid = node.pid();
  std::ofstream(std::filesystem::path("/proc") / std::to_string(pid) / "clear_refs") << "5";
  const long rss_before = NodeStatusKb(pid, "VmRSS");
  for (const status_test::CraftedRow& row : CraftedRowsForTheNode()) {
    SCOPED_TRACE(row.name);
    const auto path = setup.WriteRequestFile(row.bytes);
    const double cpu_before = NodeTreeCpuSeconds(pid);
    const auto refused = caller.Call("/dirty_status", "task_type: x\nimage_path: " + path.string());
    const double cpu = NodeTreeCpuSeconds(pid) - cpu_before;
    ASSERT_TRUE(refused.document.IsMap()) << node.Output();
    std::string expected = row.message;
    if (expected != "image too large") expected = "Failed to read image from path";
    if (row.cause != nullptr) expected += std::string(": ") + row.cause;
    const std::string message = refused.document["message"].as<std::string>();
    EXPECT_FALSE(refused.document["success"].as<bool>());
    EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
    // The node's own work and the worker's, a worker a limit ended and its
    // successor's start included.
    EXPECT_LT(cpu, 2.0 * fixture_wait::TimeScale()) << message;

    const auto next = caller.Call("/dirty_status", ordinary);
    ASSERT_TRUE(next.document.IsMap()) << node.Output();
    EXPECT_TRUE(next.document["success"].as<bool>()) << next.document["message"];
    std::printf("%-56s %6.3f s (CPU %6.3f s), next %6.3f s: %s\n", row.name, refused.seconds, cpu,
                next.seconds, message.c_str());
  }
  const long peak = NodeStatusKb(pid, "VmHWM");
  std::printf("node's resident peak above its start: %ld kB\n", peak - rss_before);
  EXPECT_LT(peak - rss_before, 200 * 1024);
  EXPECT_FALSE(node.Ended());
}

// Every crafted file of the image tables sent as the request's base64
// image, as a caller would send it: each refused, at the node's cost of
// the file-named table, and the next picture decoded.
void CraftedImagesInTheRequest(const StatusServicesSetup& setup, NodeProcess& node,
                               ImageServiceCaller& caller) {
  const std::string ordinary = "task_type: x\nimage: " + PngBase64(setup.dirt_picture());
  const pid_t pid = node.pid();
  std::vector<status_test::CraftedRow> rows = CraftedRowsForTheNode();
  // Large requests refused by a check of their bytes (the 32 MiB bound of
  // the text, the count of text chunks).
  status_test::PngParts empty_chunks = status_test::PngImageDataMib(1);
  empty_chunks.empty_image_chunks_first = 2'800'000;
  rows.push_back({"PNG: 2800000 empty IDAT chunks (34 MB)", status_test::CraftedPng(empty_chunks),
                  "Failed to decode base64 image"});
  rows.push_back({"PNG: 990 zTXt chunks (7.7 MB)",
                  status_test::CraftedPng(status_test::PngTextChunks(990, 7'900'000)),
                  "Failed to decode base64 image", false,
                  "PNG of 990 compressed text or ICC chunks, at most 8"});
  for (const status_test::CraftedRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = "task_type: x\nimage: " + Base64(row.bytes);
    const double cpu_before = NodeTreeCpuSeconds(pid);
    const auto refused = caller.Call("/dirty_status", text);
    const double cpu = NodeTreeCpuSeconds(pid) - cpu_before;
    ASSERT_TRUE(refused.document.IsMap()) << node.Output();
    EXPECT_FALSE(refused.document["success"].as<bool>());
    std::string expected = row.message;
    if (row.cause != nullptr) expected += std::string(": ") + row.cause;
    if (text.size() > (32u << 20)) expected = "image too large (over 32 MiB)";
    const std::string message = refused.document["message"].as<std::string>();
    EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
    EXPECT_LT(cpu, 2.0 * fixture_wait::TimeScale()) << message;
    const auto next = caller.Call("/dirty_status", ordinary);
    ASSERT_TRUE(next.document.IsMap()) << node.Output();
    EXPECT_TRUE(next.document["success"].as<bool>()) << next.document["message"];
    std::printf("%-56s %5.1f MB %6.3f s (CPU %6.3f s): %s\n", row.name, text.size() / 1e6,
                refused.seconds, cpu, message.c_str());
  }
}

// Alias bombs ("billion laughs"), as a field and under an unused key, sent
// to every service that registers its request's fields: each answered (a
// bomb under an unused key may well succeed), and a quick request right
// after answered within a second.
void AliasBombsAnswered(NodeProcess& node, ImageServiceCaller& caller) {
  const struct {
    const char* service;
    const char* task;   // the request's first line
    const char* field;  // a field the handler reads
    const char* quick;  // answered by a refusal at once
  } services[] = {
      {"/toilet_status", "task_type: check_all\n", "toilet_id",
       "task_type: check_all\ntoilet_id: ../x"},
      {"/toilet_status_close", "task_type: close_lid\n", "toilet_id",
       "task_type: check_all\ntoilet_id: scene"},
      {"/dirty_status", "task_type: x\n", "image_path", "task_type: x\nimage_path: /etc/passwd"},
  };
  for (const auto& s : services) {
    for (const std::string& use : {std::string(s.field) + ": *a9\n", std::string("spare: *a9\n")}) {
      SCOPED_TRACE(std::string(s.service) + " " + use);
      const auto bomb = caller.Call(s.service, s.task + AliasBomb(use));
      ASSERT_TRUE(bomb.document.IsMap()) << node.Output();
      const auto quick = caller.Call(s.service, s.quick);
      ASSERT_TRUE(quick.document.IsMap()) << node.Output();
      EXPECT_LT(quick.seconds, fixture_wait::ScaledSeconds(1s));
    }
  }
}

// The node's decode worker killed while it waits (by a signal from outside,
// or a crash of its own): the node reaps it at once, no request needed, and
// keeps one child, a new worker, which decodes the next picture.
void WorkerKilledBetweenPictures(const StatusServicesSetup& setup, NodeProcess& node,
                                 ImageServiceCaller& caller) {
  const std::string ordinary = "task_type: x\nimage: " + PngBase64(setup.dirt_picture());
  for (const int signal : {SIGKILL, SIGSEGV, SIGTERM}) {
    SCOPED_TRACE(::strsignal(signal));
    const std::vector<pid_t> before = Children(node.pid());
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(::kill(before.front(), signal), 0);
    const auto replaced = [&] {
      const std::vector<pid_t> now = Children(node.pid());
      if (now.size() != 1 || now.front() == before.front()) return false;
      const auto state = StatFields(now.front());
      return !state.empty() && state.front() != "Z";
    };
    EXPECT_TRUE(fixture_wait::WaitUntil(replaced, 20s)) << node.Output();
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(before.front())));
    const auto next = caller.Call("/dirty_status", ordinary);
    ASSERT_TRUE(next.document.IsMap()) << node.Output();
    EXPECT_TRUE(next.document["success"].as<bool>()) << next.document["message"];
  }
}

// The three services asked at once, the dirt service with costly files,
// answer every request; the node keeps one child, its decode worker, and no
// child waits unreaped.
void ServicesAtOnce(const StatusServicesSetup& setup, NodeProcess& node,
                    ImageServiceCaller& caller) {
  const auto costly = setup.WriteRequestFile(status_test::JpegScansRepeated(
      status_test::LibjpegFlatPicture(4000, 4000, 1, false, true), 100));
  const std::string ordinary = "task_type: x\nimage: " + PngBase64(setup.dirt_picture());
  std::atomic<int> unanswered{0};
  const auto ask = [&](const char* service, std::vector<std::string> texts) {
    for (const std::string& text : texts) {
      if (!caller.Call(service, text).document.IsMap()) ++unanswered;
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(ask, "/toilet_status",
                       std::vector<std::string>(3, "task_type: check_all\ntoilet_id: scene"));
  threads.emplace_back(ask, "/toilet_status_close",
                       std::vector<std::string>(3, "task_type: close_lid\ntoilet_id: scene\n" +
                                                       std::string(kBaseLocation) + "path_id: 3"));
  threads.emplace_back(
      ask, "/dirty_status",
      std::vector<std::string>{"task_type: x\nimage_path: " + costly.string(), ordinary,
                               "task_type: x\nimage_path: " + costly.string(), ordinary});
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(unanswered, 0);
  const std::vector<pid_t> children = Children(node.pid());
  ASSERT_EQ(children.size(), 1u);
  const auto state = StatFields(children.front());
  ASSERT_FALSE(state.empty());
  EXPECT_NE(state.front(), "Z");
}

TEST(StatusServicesProcess, ThreeServicesAnswerOverTheMiddleware) {
  StatusServicesSetup setup;
  Driver driver(setup.rendering(), setup.camera());
  // The decode worker's CPU limit of the image tables, set as a user would.
  std::vector<std::string> args = setup.Args();
  args.push_back("-p");
  args.push_back("arm_perception_node:request_image_decode_cpu_s:=" + NodeCpuSecondsText());
  NodeProcess node(setup.prefix(), args, g_domain);
  ASSERT_TRUE(node.WaitForOutput("InitOhters successfully", 60s)) << node.Output();

  // Refusals first: the node answers each and then the next request.
  struct Refusal {
    const char* service;
    std::string request;
    std::string message;  // prefix
  };
  const std::vector<Refusal> refusals = {
      {"/toilet_status", "task_type: [check", "Invalid request: "},
      {"/toilet_status", "- check_all", "Invalid request: the request is not a map"},
      {"/toilet_status", "task_type: check_all\ntoilet_id: ../x",
       "Toilet ID folder does not exist: ../x"},
      {"/toilet_status_close", "task_type: check_all\ntoilet_id: scene",
       "close service only supports close_lid and close_seat"},
      {"/toilet_status_close", "{task_type: close_lid", "Invalid request: "},
      {"/toilet_status",
       "task_type: open_lid\ntoilet_id: scene\ntranslation: [0, .nan, 0]\nrotation: [1, 0, 0, 0]",
       "Translation must be a list of 3 finite numbers"},
      {"/toilet_status_close",
       "task_type: close_seat\ntoilet_id: scene\ntranslation: [.inf, 0, 0]\nrotation: [1, 0, 0, 0]",
       "Translation must be a list of 3 finite numbers"},
      {"/dirty_status", "task_type: x\nimage_path: /etc/passwd", "image_path not allowed"},
      {"/dirty_status", "task_type: x\nimage: 'a!b='", "Invalid base64 image"},
      // A PNG header declaring 20000 x 20000 pixels.
      {"/dirty_status",
       "task_type: x\nimage: iVBORw0KGgoAAAANSUhEUgAATiAAAE4gCAIAAABsEtFuAAAAAElFTkSuQmCC",
       "image too large"},
      // A JPEG of 32768 x 32768 pixels that a marker walk out of step with
      // libjpeg would take for 1 x 1.
      {"/dirty_status",
       "task_type: x\nimage: " + Base64(status_test::JpegFakeFrameBehindStuffedZero()),
       "image too large"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.request);
    ProgramRun raw;
    const YAML::Node answer = Call(r.service, r.request, &raw);
    ASSERT_TRUE(answer.IsMap()) << raw.output << node.Output();
    EXPECT_FALSE(answer["success"].as<bool>());
    EXPECT_EQ(answer["message"].as<std::string>().rfind(r.message, 0), 0u)
        << answer["message"].as<std::string>();
  }

  // Check tasks with the base's location from the transform tree and from
  // the request: the true angles with the base turned against the map.
  ProgramRun raw;
  YAML::Node answer;
  for (const std::string& location : {std::string(), std::string(kBaseLocation)}) {
    for (const char* task : {"check_lid", "check_seat", "check_all"}) {
      SCOPED_TRACE(std::string(task) + (location.empty() ? " (tf)" : " (request)"));
      answer = Call("/toilet_status",
                    std::string("task_type: ") + task + "\ntoilet_id: scene\n" + location, &raw);
      ASSERT_TRUE(answer.IsMap()) << raw.output << node.Output();
      EXPECT_TRUE(answer["success"].as<bool>()) << raw.output;
      EXPECT_EQ(answer["lid"]["status"].as<std::string>(), "Half open");
      EXPECT_NEAR(answer["lid"]["real_angle"].as<double>(), 37.0, 2.0);
      EXPECT_EQ(answer["seat"]["status"].as<std::string>(), "Close");
      EXPECT_NEAR(answer["seat"]["real_angle"].as<double>(), 0.0, 2.0);
    }
  }

  answer = Call(
      "/toilet_status_close",
      "task_type: close_lid\ntoilet_id: scene\n" + std::string(kBaseLocation) + "path_id: 3", &raw);
  ASSERT_TRUE(answer.IsMap()) << raw.output;
  EXPECT_EQ(answer["lid"]["status"].as<std::string>(), "Half open") << raw.output;

  answer = Call("/dirty_status", "task_type: x\nimage: " + PngBase64(setup.dirt_picture()), &raw);
  ASSERT_TRUE(answer.IsMap()) << raw.output;
  EXPECT_TRUE(answer["success"].as<bool>()) << raw.output;
  ASSERT_EQ(answer["bbox_xyxy_list"].size(), 1u) << raw.output;
  const auto box = answer["bbox_xyxy_list"][0].as<std::vector<float>>();
  EXPECT_NEAR(box[0], 200.0, 1.0);
  EXPECT_NEAR(box[3], 270.0, 1.0);
  EXPECT_EQ(answer["cls_list"][0].as<int>(), 2);
  EXPECT_EQ(answer["masks_base64"].size(), 1u);

  answer = Call("/dirty_status", "task_type: x\nimage_path: " + setup.picture().string(), &raw);
  ASSERT_TRUE(answer.IsMap()) << raw.output;
  EXPECT_TRUE(answer["success"].as<bool>()) << raw.output;

  answer = Call("/dirty_status", "task_type: x", &raw);  // from the topic
  ASSERT_TRUE(answer.IsMap()) << raw.output;
  EXPECT_TRUE(answer["success"].as<bool>()) << raw.output;

  ImageServiceCaller caller;
  AliasBombsAnswered(node, caller);
  CraftedFilesOverTheMiddleware(setup, node, caller);
  CraftedImagesInTheRequest(setup, node, caller);
  ServicesAtOnce(setup, node, caller);
  WorkerKilledBetweenPictures(setup, node, caller);
  EXPECT_FALSE(HasCrash(node.Output()));
}

// Start-ups that cannot complete end the node in order: ERROR lines naming
// the start-up, "InitOthers Failed.", status 255, no crash.
TEST(StatusServicesProcess, FailedStartUpsEndTheNodeInOrder) {
  struct Case {
    const char* name;
    bool read_camera_info;
    const char* broken;  // post-process file to break, or null
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"camera information not read",
       false,
       nullptr,
       {std::string("no camera info in frame id ") + kFrame, "InitToiletStatusService failed."}},
      {"broken toilet post-process file",
       true,
       "bowlmask",
       {"InitToiletStatusService raised: ", "InitToiletStatusService failed."}},
      {"broken dirt post-process file",
       true,
       "grimemap",
       {"InitDirtyStatusService raised: ", "InitDirtyStatusService failed."}},
  };
  StatusServicesSetup setup;
  Driver driver(setup.rendering(), setup.camera());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusServicesSetup own;
    if (c.broken != nullptr) own.BreakPostProcess(c.broken);
    NodeProcess node(own.prefix(), own.Args(c.read_camera_info), g_domain);
    const int status = node.WaitExit(90s);
    const std::string out = node.Output();
    ASSERT_NE(status, -1) << out;
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line;
    EXPECT_NE(out.find("InitOthers Failed."), std::string::npos) << out;
    EXPECT_FALSE(HasCrash(out)) << out;
  }
}

}  // namespace
}  // namespace node_test
