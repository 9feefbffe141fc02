// The remote variant of the localisation handler: the images, the camera and
// its pose go to a localisation server by HTTP POST, whose answer gives the
// arm base in the compartment. No service leads here.
#include <curl/curl.h>

#include <cv_bridge/cv_bridge.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <ctime>

#include "dedode/base64.h"
#include "dedode_loc_support.h"
#include "logger/logger.h"
#include "perception_app.h"
#include "status_image_wait.h"
#include "thread_name.h"
#include "utils/credential_mask.h"
#include "utils/curl_utils.h"

namespace nuvexia::perception {
namespace {

using quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;

// The request failed with a message for the caller.
struct RemoteFailure {
  std::string message;
};

std::string Base64Of(const std::vector<uchar>& bytes) {
  return dedode::Base64Encode(bytes.data(), bytes.size());
}

bool IsLoopbackHost(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(), ::tolower);
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  unsigned a = 0, b = 0, c = 0, d = 0;
  char tail = 0;
  return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 &&
         b < 256 && c < 256 && d < 256;
}

// `count` numbers of a server answer list, or a failure naming the key.
std::vector<double> AnswerList(const YAML::Node& answer, const char* key, size_t count) {
  const YAML::Node list = answer[key];
  if (!list.IsSequence() || list.size() < count) {
    throw RemoteFailure{std::string("server answer ") + key + " holds fewer than " +
                        std::to_string(count) + " numbers"};
  }
  return list.as<std::vector<double>>();
}

Eigen::Quaterniond AnswerRotation(const std::vector<double>& q, const char* key) {
  const auto unit = loc_detail::UnitQuaternion(q[0], q[1], q[2], q[3]);
  if (!unit) throw RemoteFailure{std::string("server answer ") + key + " is no rotation"};
  return *unit;
}

double ElapsedMs(const timespec& start, const timespec& end) {
  return static_cast<double>(end.tv_sec - start.tv_sec) * 1000.0 +
         static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-6;
}

}  // namespace

namespace loc_detail {

bool LocUrlAllowed(const std::string& url, std::string& reason) {
  CURLU* handle = curl_url();
  if (!handle) {
    reason = "url parser unavailable";
    return false;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = false;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
      curl_url_get(handle, CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    reason = "not a valid url";
  } else if (std::string(scheme) == "https") {
    ok = true;
  } else if (std::string(scheme) == "http" && IsLoopbackHost(host)) {
    ok = true;
  } else {
    reason = "only https, or http to a loopback host, is allowed";
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(handle);
  return ok;
}

}  // namespace loc_detail

namespace {

// Colour (JPEG) and depth (PNG) of the request as Base64 texts in `body`.
void EncodeImages(const YAML::Node& request, const cv::Mat& color, const cv::Mat& depth,
                  YAML::Node& body) {
  int quality = request["jpg_quality"] ? request["jpg_quality"].as<int>() : 90;
  quality = std::min(std::max(quality, 10), 100);
  std::vector<uchar> bytes;
  if (!cv::imencode(".jpg", color, bytes, {cv::IMWRITE_JPEG_QUALITY, quality})) {
    throw RemoteFailure{"compress color png failed."};
  }
  body["color_jpg"] = Base64Of(bytes);
  if (request["map_type"]) body["map_type"] = request["map_type"];
  const int level =
      request["png_compression_level"] ? request["png_compression_level"].as<int>() : 3;
  if (!cv::imencode(".png", depth, bytes, {cv::IMWRITE_PNG_COMPRESSION, level})) {
    throw RemoteFailure{"compress color png failed."};
  }
  body["depth_png"] = Base64Of(bytes);
  if (request["uuid"]) body["uuid"] = request["uuid"];
}

}  // namespace

void PerceptionApp::HandleArmEndNoArucoLocalizationService(
    const std::shared_ptr<ArmPerceptionCommon::Request> request,
    std::shared_ptr<ArmPerceptionCommon::Response> response) {
  SetCallbackThreadName("loc_svc");
  YAML::Node answer;
  answer["success"] = false;
  auto fail = [&](const std::string& message, bool log) {
    if (log) LOG_ERROR("%s", message.c_str());
    answer["message"] = message;
  };
  try {
    const YAML::Node req = YAML::Load(request ? request->request : std::string());
    if (!req["aruco_config_path"]) {
      const std::string task = req["task_type"].as<std::string>();
      if (task != "loc_no_aruco") throw RemoteFailure{"invalid type " + task + " not loc_no_aruco"};
    }
    std::string reason;
    if (!loc_detail::LocUrlAllowed(config_.loc_url, reason)) {
      throw RemoteFailure{"loc_url " + utils::MaskCredentials(config_.loc_url) +
                          " refused: " + reason};
    }
    auto color = std::make_shared<sensor_msgs::msg::Image>();
    auto depth = std::make_shared<sensor_msgs::msg::Image>();
    if (!wait_for_message_image(*color, *image_feeds_, config_.loc_color_camera_topic, 1)) {
      throw RemoteFailure{"wait for " + config_.loc_color_camera_topic + " failed."};
    }
    if (!wait_for_message_image(*depth, *image_feeds_, config_.loc_depth_camera_topic, 1)) {
      throw RemoteFailure{"wait for " + config_.loc_depth_camera_topic + " failed."};
    }
    if (depth->header.frame_id != color->header.frame_id) {
      throw RemoteFailure{"depth frame " + depth->header.frame_id + " color frame " +
                          color->header.frame_id + "not the same"};
    }
    YAML::Node body;
    EncodeImages(req, cv_bridge::toCvShare(color, "")->image,
                 cv_bridge::toCvShare(depth, "")->image, body);
    const auto camera = color_camera_infos_.find(color->header.frame_id);
    if (camera == color_camera_infos_.end() || !camera->second) {
      fail("no camera info in frame id " + color->header.frame_id, false);
    } else {
      body["camera_info_k"] =
          std::vector<double>(camera->second->k.begin(), camera->second->k.end());
      body["camera_info_d"] = camera->second->d;
      Eigen::Quaterniond q;
      Eigen::Vector3d t;
      double stamp = 0;
      if (!LookupTransform(config_.base_frame, config_.camera_tool_link_frame,
                           rclcpp::Time(color->header.stamp), q, t, stamp, 0.0)) {
        fail("call tf failed.", false);
      } else {
        body["q_camera_to_arm_base"] = std::vector<double>{q.w(), q.x(), q.y(), q.z()};
        body["t_camera_to_arm_base"] = std::vector<double>{t.x(), t.y(), t.z()};
        ExchangeWithServer(YAML::Dump(body), answer);
      }
    }
  } catch (const RemoteFailure& f) {
    fail(f.message,
         f.message.rfind("invalid type", 0) == 0 || f.message.rfind("wait for", 0) == 0 ||
             f.message.rfind("depth frame", 0) == 0 || f.message.rfind("loc_url", 0) == 0);
  } catch (const YAML::Exception& e) {
    LOG_ERROR("load request yaml failed, msg is %s", e.what());
    answer["message"] = std::string("load request yaml failed, msg is ") + e.what();
  } catch (const std::exception& e) {
    LOG_ERROR("internal error: %s", e.what());
    answer["message"] = std::string("internal error: ") + e.what();
  }
  if (response) response->response = YAML::Dump(answer);
}

void PerceptionApp::ExchangeWithServer(const std::string& body, YAML::Node& answer) {
  timespec start{}, end{};
  clock_gettime(CLOCK_REALTIME, &start);
  long status = 0;
  const std::string text =
      utils::CurlUtils::HttpPost(config_.loc_url, body, utils::CurlUtils::Limits{}, &status);
  clock_gettime(CLOCK_REALTIME, &end);
  LOG_INFO("cost time is %f ms.", ElapsedMs(start, end));
  // The answer may be large and is the server's: its size only at INFO.
  LOG_INFO("response is %zu bytes, http status %ld", text.size(), status);
  LOG_DEBUG("response is %s", text.c_str());
  if (status != 0 && (status < 200 || status >= 300)) {
    throw RemoteFailure{"http status " + std::to_string(status)};
  }
  if (text.empty()) throw RemoteFailure{"http responce empty."};
  const YAML::Node server = YAML::Load(text);
  if (!server.IsMap()) throw RemoteFailure{"server answer is not a map"};
  if (!server["success"].as<bool>()) throw RemoteFailure{server["message"].as<std::string>()};
  const std::vector<double> qa = AnswerList(server, "q_arm_base_to_world", 4);
  const std::vector<double> ta = AnswerList(server, "t_arm_base_to_world", 3);
  const std::vector<double> qc = AnswerList(server, "q_camera_to_world", 4);
  const std::vector<double> tc = AnswerList(server, "t_camera_to_world", 3);
  const Eigen::Quaterniond arm_rotation = AnswerRotation(qa, "q_arm_base_to_world");
  const Eigen::Quaterniond camera_rotation = AnswerRotation(qc, "q_camera_to_world");
  const Eigen::Vector3d arm_translation(ta[0], ta[1], ta[2]);
  // The whole answer is read before anything is announced: an answer that
  // fails later (a missing error figure) must not move the world frame.
  YAML::Node error;
  error["image_error"] = server["image_error"];
  error["cloud_error"] = server["cloud_error"];

  const Eigen::Matrix4d world_in_base =
      loc_detail::PoseMatrix(arm_rotation, arm_translation).inverse();
  SendTransform(config_.base_frame, config_.aruco_world_frame, node_->now(),
                Eigen::Quaterniond(Eigen::Matrix3d(world_in_base.block<3, 3>(0, 0))),
                world_in_base.block<3, 1>(0, 3), true);
  answer["arm_base_end"] = loc_detail::PoseEntry<double>(arm_rotation, arm_translation);
  answer["camera_end"] =
      loc_detail::PoseEntry<double>(camera_rotation, Eigen::Vector3d(tc[0], tc[1], tc[2]));
  answer["error"] = error;
  answer["success"] = true;
  answer["message"] = "success";
}

}  // namespace nuvexia::perception
