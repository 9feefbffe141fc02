// ArUco localisation: start-up of the marker worker and its service, the
// service handler and the publisher of the worker's results.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <thread>

#include <yaml-cpp/yaml.h>

#include "aruco_detection/aruco_detection_thread.h"
#include "logger/logger.h"
#include "utils/credential_mask.h"
#include "perception_app.h"

namespace nuvexia::perception {

namespace {

using nuvexia::perception::threads::ArucoCameraParam;
using nuvexia::perception::threads::ArucoDetectionConfig;
using nuvexia::perception::threads::ArucoDetectionResData;
using nuvexia::perception::threads::ArucoDetectionThread;
using nuvexia::utils::BlockingQueue;
using nuvexia::utils::QueueData;
using nuvexia::utils::ThreadCentre;
using ArucoQueue = std::shared_ptr<BlockingQueue<QueueData>>;

constexpr auto kReloadPoll = std::chrono::milliseconds(100);
constexpr int kResultAttempts = 11;
constexpr double kArmBaseLookupSec = 0.1;
constexpr auto kPublisherPoll = std::chrono::milliseconds(100);
// Longest single wait a request may ask for; keeps the conversions in range.
constexpr double kMaxWaitSec = 1e6;

// Sleeps of the reload wait: time_out x 10, whole. Empty for a negative,
// NaN or infinite value, which fails the reload at once.
std::optional<long long> ReloadSleeps(double time_out) {
  const double n = std::trunc(time_out * 10.0);
  if (!std::isfinite(n) || n < 0) return std::nullopt;
  return static_cast<long long>(std::min(n, kMaxWaitSec * 10.0));
}

// One result wait: time_out in whole microseconds, at least zero.
std::chrono::microseconds ResultWait(double time_out) {
  const double us = std::trunc(std::clamp(time_out, 0.0, kMaxWaitSec) * 1e6);
  return std::chrono::microseconds(static_cast<long long>(us));
}

// `requested` taken under the configuration directory (when relative), with
// links and dots resolved; empty when it does not lie inside that directory.
std::optional<std::string> PathInside(const std::string& dir, const std::string& requested) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path root = fs::weakly_canonical(fs::path(dir), error);
  if (error || dir.empty() || requested.empty()) return std::nullopt;
  fs::path candidate(requested);
  if (candidate.is_relative()) candidate = fs::path(dir) / candidate;
  const fs::path resolved = fs::weakly_canonical(candidate, error);
  if (error) return std::nullopt;
  const fs::path inside = resolved.lexically_relative(root);
  if (inside.empty() || inside == "." || *inside.begin() == "..") return std::nullopt;
  return resolved.string();
}

YAML::Node PoseEntry(const Eigen::Quaterniond& q, const Eigen::Vector3d& t) {
  YAML::Node entry;
  entry["rotation"] = std::vector<double>{q.w(), q.x(), q.y(), q.z()};
  entry["translation"] = std::vector<double>{t.x(), t.y(), t.z()};
  entry["description"] = "rotation = {w, x, y, z}, translation = {x, y, z}";
  return entry;
}

// What one request leaves behind, whichever way it ends: the private queue
// detached from the worker and the pause flag as the request found it.
class RequestScope {
 public:
  RequestScope(ThreadCentre& worker, ArucoQueue queue)
      : worker_(worker), queue_(std::move(queue)), pause_at_start_(worker.pause.load()) {}
  ~RequestScope() {
    worker_.ReleaseInsertQueue(queue_);
    if (restore_pause_) worker_.pause.store(pause_at_start_);
  }
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

  // A pause request sets the flag for good.
  void KeepPause() { restore_pause_ = false; }

 private:
  ThreadCentre& worker_;
  ArucoQueue queue_;
  bool pause_at_start_;
  bool restore_pause_ = true;
};

// Polls until the worker applied the reload: n + 1 sleeps at most.
bool WaitForReload(ThreadCentre& worker, long long sleeps) {
  for (long long i = 0; i <= sleeps; ++i) {
    std::this_thread::sleep_for(kReloadPoll);
    const int status = worker.reload_status.load();
    if (status == 0) return true;
    LOG_WARN("reload status is %d", status);
  }
  return false;
}

// The first output made under configuration `id`; older ones are skipped.
std::optional<QueueData> WaitForResult(BlockingQueue<QueueData>& queue, int id, double time_out) {
  for (int attempt = 0; attempt < kResultAttempts; ++attempt) {
    QueueData item;
    if (queue.PopWithTimeout(item, ResultWait(time_out)) && item.seq == id) return item;
  }
  return std::nullopt;
}

// Answers a localisation request: reload the worker's marker table from the
// requested file, let the worker run and answer the pose of the requested
// camera from the first result made with that table. Fills `answer`; YAML
// errors of the request leave as exceptions.
void AnswerArucoRequest(const YAML::Node& document, RosCentre& centre,
                        const PerceptionAppConfig& app, ThreadCentre& worker,
                        const ArucoDetectionConfig& config, const ArucoQueue& queue,
                        YAML::Node& answer) {
  const auto fail = [&answer](const char* text) {
    answer["success"] = false;
    answer["log"] = text;
  };
  const std::string requested_path = document["aruco_config_path"].as<std::string>();
  const double time_out = document["time_out"].as<double>();
  const std::string camera_frame_id = document["camera_frame_id"].as<std::string>();
  const std::optional<std::string> path = PathInside(app.config_dir, requested_path);
  if (!path) return fail("aruco_config_path outside the configuration directory");
  const std::optional<long long> sleeps = ReloadSleeps(time_out);
  if (!sleeps) return fail("reload failed");

  worker.pause.store(false);
  const int id = worker.ReloadConfigFromYaml(*path);
  LOG_WARN("config_id is %d", id);
  worker.InsertOutQueue(queue);
  if (!WaitForReload(worker, *sleeps)) return fail("reload failed");

  const std::optional<QueueData> item = WaitForResult(*queue, id, time_out);
  if (!item) return fail("get data failed");
  std::shared_ptr<ArucoDetectionResData> result;
  const auto record = item->data.find(config.output_name);
  if (record != item->data.end()) {
    result = std::dynamic_pointer_cast<ArucoDetectionResData>(record->second);
  }
  if (!result || result->camera_poses.count(camera_frame_id) == 0) {
    return fail("camera frame id not in data map, or loc failed");
  }
  const threads::ArucoCameraPose& pose = result->camera_poses.at(camera_frame_id);
  answer["camera_end"] = PoseEntry(pose.rotation, pose.translation);

  Eigen::Quaterniond q;
  Eigen::Vector3d t;
  double stamp = 0.0;
  if (centre.LookupTransform(app.aruco_world_frame, app.base_frame,
                             RosCentre::TimeStampDoubleToTime(result->time_stamp()), q, t, stamp,
                             kArmBaseLookupSec)) {
    answer["arm_base_end"] = PoseEntry(q, t);
  }
}

}  // namespace

bool PerceptionApp::InitArucoDetectionThread() {
  auto thread = std::make_shared<ArucoDetectionThread>();
  auto config = std::make_shared<ArucoDetectionConfig>();
  config_.aruco_detection_config_path = config_.config_dir + config_.aruco_detection_config_path;
  config->input_queue = std::make_shared<BlockingQueue<QueueData>>(1, "unknown");
  config->output_queue = std::make_shared<BlockingQueue<QueueData>>(1, "unknown");
  aruco_thread_name_ = thread->name();

  if (!config->LoadFromYaml(config_.aruco_detection_config_path)) {
    LOG_ERROR("init aruco detection thread config failed.");
    return false;
  }
  for (const auto& [frame_id, info] : color_camera_infos_) {
    if (!info) continue;
    ArucoCameraParam param;
    for (int i = 0; i < 9; ++i) param.intrinsic(i / 3, i % 3) = static_cast<float>(info->k[i]);
    for (const double d : info->d) param.dist_coefficient.push_back(static_cast<float>(d));
    config->camera_params[frame_id] = param;
  }
  if (!thread->Init(config)) {
    LOG_ERROR("init aruco detection thread failed.");
    return false;
  }
  if (!InsertThread(config, thread)) {
    LOG_ERROR("insert aruco detection thread failed.");
    return false;
  }
  using Common = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;
  aruco_service_ = node_->create_service<Common>(
      config_.aruco_loc_service_name,
      [this](const std::shared_ptr<Common::Request> request,
             std::shared_ptr<Common::Response> response) {
        const auto secrets = utils::RegisterRequestSecrets(request->request);
        HandleArmEndLocalizationService(request, response);
      },
      rmw_qos_profile_services_default, service_callback_group_);
  thread->pause.store(true);  // runs only while a request waits for it
  return true;
}

void PerceptionApp::HandleArmEndLocalizationService(
    const std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Request> request,
    std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Response> response) {
  SetCallbackThreadName("aruco_svc");
  YAML::Node answer;
  answer["success"] = true;
  const auto fail = [&answer](const std::string& text) {
    answer["success"] = false;
    answer["log"] = text;
  };
  const std::shared_ptr<ThreadCentre> worker = GetThread(aruco_thread_name_);
  const auto config =
      std::dynamic_pointer_cast<ArucoDetectionConfig>(GetConfig(aruco_thread_name_));
  if (!worker || !config) {
    fail("aruco detection thread not init");
    response->response = YAML::Dump(answer);
    return;
  }
  auto queue = std::make_shared<BlockingQueue<QueueData>>(0, "unknown");
  RequestScope scope(*worker, queue);
  try {
    const YAML::Node document = YAML::Load(request->request);
    if (document["set_pause_flag"]) {
      worker->pause.store(document["set_pause_flag"].as<bool>());
      scope.KeepPause();
      answer["log"] = "set pause flag success";
    } else {
      AnswerArucoRequest(document, *this, config_, *worker, *config, queue, answer);
    }
  } catch (const std::exception& e) {
    // YAML errors of a malformed request, and anything else a step raised.
    fail(e.what());
  }
  response->response = YAML::Dump(answer);
}

namespace {

// One marker per accepted detection, in its own camera's frame.
visualization_msgs::msg::MarkerArray MarkersOf(const ArucoDetectionResData& result,
                                               const rclcpp::Time& stamp) {
  visualization_msgs::msg::MarkerArray array;
  int id = 0;
  for (const auto& [camera, detections] : result.markers) {
    for (const auto& detection : detections) {
      visualization_msgs::msg::Marker marker;
      marker.header.frame_id = camera;
      marker.header.stamp = stamp;
      marker.ns = "aruco_markers_" + detection.camera_name;
      marker.id = id++;
      marker.type = visualization_msgs::msg::Marker::CUBE;
      marker.action = visualization_msgs::msg::Marker::ADD;
      marker.pose.position.x = detection.translation.x();
      marker.pose.position.y = detection.translation.y();
      marker.pose.position.z = detection.translation.z();
      marker.pose.orientation.x = detection.rotation.x();
      marker.pose.orientation.y = detection.rotation.y();
      marker.pose.orientation.z = detection.rotation.z();
      marker.pose.orientation.w = detection.rotation.w();
      marker.scale.x = 0.1;
      marker.scale.y = 0.1;
      marker.scale.z = 0.01;
      marker.color.r = 0.0f;
      marker.color.g = 1.0f;
      marker.color.b = 0.0f;
      marker.color.a = 1.0f;
      array.markers.push_back(marker);
    }
  }
  return array;
}

using MarkerPublisher = rclcpp::Publisher<visualization_msgs::msg::MarkerArray>::SharedPtr;

// The main camera's pose of the marker world as a transform, and the markers
// when annotated images were made. The marker publisher is made on first use.
void PublishArucoResult(RosCentre& centre, const PerceptionAppConfig& app, rclcpp::Node& node,
                        MarkerPublisher& publisher, const ArucoDetectionResData& result) {
  const rclcpp::Time stamp = RosCentre::TimeStampDoubleToTime(result.time_stamp());
  const auto pose = result.camera_poses.find(app.main_color_frame_id);
  if (pose != result.camera_poses.end()) {
    // Parent: the camera that saw the markers.
    centre.SendTransform(app.main_color_frame_id, app.aruco_world_frame, stamp,
                         pose->second.rotation, pose->second.translation, false);
  }
  if (!result.viz_data) return;
  if (!publisher) {
    publisher = node.create_publisher<visualization_msgs::msg::MarkerArray>(
        "aruco_marker_array", rclcpp::QoS(1).reliable().durability_volatile());
  }
  publisher->publish(MarkersOf(result, stamp));
}

}  // namespace

void PerceptionApp::PubArucoDetectionThread() {
  pthread_setname_np(pthread_self(), "aruco_pub");
  const auto config =
      std::dynamic_pointer_cast<ArucoDetectionConfig>(GetConfig(aruco_thread_name_));
  if (!config || !config->output_queue) {
    LOG_INFO("%s not init", aruco_thread_name_.c_str());
    return;
  }
  const ArucoQueue queue = config->output_queue;
  const std::string output_name = config->output_name;
  const auto context = node_->get_node_base_interface()->get_context();
  // A timed wait, so the loop sees the shutdown of the client library soon.
  while (rclcpp::ok(context)) {
    QueueData item;
    if (!queue->PopWithTimeout(item, kPublisherPoll)) continue;
    const auto record = item.data.find(output_name);
    if (record == item.data.end()) continue;
    const auto result = std::dynamic_pointer_cast<ArucoDetectionResData>(record->second);
    if (!result) continue;
    try {
      PublishArucoResult(*this, config_, *node_, aruco_marker_publisher_, *result);
    } catch (const std::exception& e) {
      LOG_ERROR("publish aruco result failed: %s", e.what());
    }
  }
}

}  // namespace nuvexia::perception
