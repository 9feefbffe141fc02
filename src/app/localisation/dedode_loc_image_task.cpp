// The image localisation task of the localisation service: next colour and
// depth image, camera pose, keypoint localiser, arm base in the compartment.
#include <cv_bridge/cv_bridge.h>

#include <cmath>
#include <cstdio>

#include "dedode/dedode_inference.h"
#include "dedode/timed_step.h"
#include "dedode_loc_request.h"
#include "dedode_loc_support.h"
#include "logger/logger.h"
#include "status_image_wait.h"

namespace nuvexia::perception {
namespace {

using dedode::TimedStep;
constexpr char kImageFlow[] = "loc_no_aruco";

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char buffer[1000];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

Eigen::Matrix4f PoseMatrixF(const dedode::CameraPoseLoc& pose) {
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  m.block<3, 3>(0, 0) = pose.rotation.normalized().toRotationMatrix();
  m.block<3, 1>(0, 3) = pose.translation;
  return m;
}

// The first error above its limit (NaN counts as above), or an empty text.
std::string ErrorOverLimit(const dedode::CameraPoseLoc& pose, const PerceptionAppConfig& c) {
  const struct {
    const char* name;
    float error;
    float limit;
  } checks[] = {{"image error ", pose.image_error, c.loc_image_error_threshold},
                {"cloud error ", pose.cloud_error, c.loc_cloud_error_threshold},
                {"plane error ", pose.plane_error, c.loc_plane_error_threshold}};
  for (const auto& k : checks) {
    if (!(k.error <= k.limit)) {
      return k.name + Printf("%f more than threshold %f", static_cast<double>(k.error),
                             static_cast<double>(k.limit));
    }
  }
  return "";
}

}  // namespace

void LocRequestHandler::ImageLocalisation(const RobotBasePose& pose, bool pose_read,
                                          const Eigen::Matrix4d& mount) {
  auto& trace = quorvane::trace::FlowTrace::GetInstance();
  FlowTraceGuard guard(&trace, kImageFlow);
  const PerceptionAppConfig& c = app_.config_;
  const auto node = app_.node_;
  auto color = std::make_shared<sensor_msgs::msg::Image>();
  auto depth = std::make_shared<sensor_msgs::msg::Image>();
  for (auto [image, topic, label] :
       {std::tuple{color.get(), &c.loc_color_camera_topic, "wait for color"},
        std::tuple{depth.get(), &c.loc_depth_camera_topic, "wait for depth"}}) {
    if (!TimedStep(label,
                   [&] { return wait_for_message_image(*image, *app_.image_feeds_, *topic, 1); })) {
      const std::string message = "wait for " + *topic + " failed.";
      LOG_ERROR("%s", message.c_str());
      End(message);
      return;
    }
    (image == color.get() ? color_seen_ : depth_seen_) = node->now();
  }
  const std::string& frame_id = color->header.frame_id;
  if (depth->header.frame_id != frame_id) {
    const std::string message =
        "depth frame " + depth->header.frame_id + " color frame " + frame_id + "not the same";
    LOG_ERROR("%s", message.c_str());
    End(message);
    return;
  }
  trace.Trace(kImageFlow, "get_camera", true);
  const rclcpp::Time color_stamp(color->header.stamp, color_seen_.get_clock_type());
  const double d_d =
      (depth_seen_ - rclcpp::Time(depth->header.stamp, depth_seen_.get_clock_type())).seconds();
  const double d_c = (color_seen_ - color_stamp).seconds();
  if (std::abs(d_d) > c.time_diff_from_loc_camera || std::abs(d_c) > c.time_diff_from_loc_camera) {
    const std::string message =
        "image  frame " + frame_id +
        Printf("time not near, diff is depth: %f color : %f bigger than threshold %f", d_d, d_c,
               c.time_diff_from_loc_camera);
    LOG_ERROR("%s", message.c_str());
    End(message);
    return;
  }
  trace.Trace(kImageFlow, "camera_time", true);
  const cv_bridge::CvImageConstPtr color_cv = cv_bridge::toCvShare(color, "");
  const cv_bridge::CvImageConstPtr depth_cv = cv_bridge::toCvShare(depth, "");
  const std::string uuid = request_["uuid"].as<std::string>();
  const std::string map_type = request_["map_type"].as<std::string>();
  if (!app_.color_camera_infos_.count(frame_id)) {
    End("no camera info in frame id " + frame_id);
    return;
  }
  Eigen::Matrix4d camera;  // C: the camera in the present arm base
  if (!Lookup(c.base_frame, c.camera_tool_link_frame, color_stamp, camera)) {
    End("call tf failed.");
    return;
  }
  Eigen::Matrix4d initial = camera;
  bool use_init_loc = false;
  if (pose_read) {
    LOG_INFO("search tf %s to %s", c.camera_tool_link_frame.c_str(), pose.frame_id.c_str());
    Eigen::Matrix4d in_map;  // A: the camera in the map frame of the pose file
    use_init_loc = Lookup(pose.frame_id, c.camera_tool_link_frame, color_stamp, in_map);
    LOG_INFO("search flag is %u", use_init_loc ? 1u : 0u);
    if (use_init_loc) {
      const Eigen::Matrix4d mapping_base =
          loc_detail::PoseMatrix(pose.orientation, pose.position) * mount;
      initial = mapping_base.inverse() * in_map;
      LOG_INFO("use base loc to get init");
    }
  }
  trace.Trace(kImageFlow, "get_tf", true);
  LocaliseFrame(frame_id, uuid, map_type, color_cv->image, depth_cv->image, camera, initial,
                use_init_loc);
}

void LocRequestHandler::LocaliseFrame(const std::string& frame_id, const std::string& uuid,
                                      const std::string& map_type, const cv::Mat& color,
                                      const cv::Mat& depth, const Eigen::Matrix4d& camera,
                                      const Eigen::Matrix4d& initial, bool use_init_loc) {
  auto& trace = quorvane::trace::FlowTrace::GetInstance();
  const PerceptionAppConfig& c = app_.config_;
  dedode::DedodeLoc& loc = *app_.dedode_loc_;
  std::map<std::string, dedode::DedodeData> frames;
  dedode::DedodeData& frame = frames[frame_id];
  frame.color = color;
  frame.depth = depth;
  frame.transformation = initial.cast<float>();
  frame.uuid = uuid;
  frame.map_type = map_type;
  if (!TimedStep("read data", [&] { return loc.ReadDataSet(uuid, map_type); })) {
    LOG_ERROR("read data set uuid %s map type %s", uuid.c_str(), map_type.c_str());
    End("read data set uuid " + uuid + "map type " + map_type);
    return;
  }
  trace.Trace(kImageFlow, "get_map", true);
  std::map<std::string, dedode::CameraPoseLoc> results;
  const int status =
      TimedStep("do loc dedode", [&] { return loc.DoDetect(frames, use_init_loc, results); });
  if (const auto doc = loc.record_node(); doc && doc->IsDefined()) answer_["dedode"] = *doc;
  if (status == -1) {
    LOG_ERROR("do loc failed, uuid %s map type %s when infer", uuid.c_str(), map_type.c_str());
    End("do loc failed, uuid " + uuid + "map type " + map_type + "when infer");
    return;
  }
  trace.Trace(kImageFlow, "infer_success", true);
  if (status != 0) {
    LOG_ERROR("do loc failed, uuid %s map type %s", uuid.c_str(), map_type.c_str());
    End("do loc failed, uuid " + uuid + "map type " + map_type);
    return;
  }
  const auto found = results.find(frame_id);
  if (found == results.end()) {
    LOG_ERROR("frame id %s not in map, uuid %s map type %s", frame_id.c_str(), uuid.c_str(),
              map_type.c_str());
    End("frame id " + frame_id + " uuid " + uuid + "map type " + map_type);
    return;
  }
  const dedode::CameraPoseLoc& result = found->second;
  // B: the present arm base in the compartment's world frame.
  const Eigen::Matrix4f arm_base = PoseMatrixF(result) * camera.cast<float>().inverse();
  const Eigen::Matrix3d arm_rotation = arm_base.block<3, 3>(0, 0).cast<double>();
  answer_["arm_base_end"] = loc_detail::PoseEntry<double>(
      Eigen::Quaterniond(arm_rotation), arm_base.block<3, 1>(0, 3).cast<double>());
  answer_["camera_end"] = loc_detail::PoseEntry<float>(result.rotation, result.translation);
  answer_["error"]["image_error"] = result.image_error;
  answer_["error"]["cloud_error"] = result.cloud_error;
  answer_["error"]["plane_error"] = result.plane_error;

  // A pose outside the limits is answered with its figures only: it is
  // neither broadcast nor published, so no one takes it for a localisation.
  const std::string over = ErrorOverLimit(result, c);
  if (!over.empty()) {
    LOG_ERROR("%s", over.c_str());
    Answer(over);
    return;
  }
  const Eigen::Matrix4f world_in_base = arm_base.inverse();
  TimedStep("send transform", [&] {
    return app_.SendTransform(
        c.base_frame, c.aruco_world_frame, app_.node_->now(),
        Eigen::Quaterniond(Eigen::Matrix3d(world_in_base.block<3, 3>(0, 0).cast<double>())),
        world_in_base.block<3, 1>(0, 3).cast<double>(), true);
  });
  app_.PubLocRes(tf_records_);
  answer_["success"] = true;
  Answer("success");
  trace.Trace(kImageFlow, "loc_success", true);
}

}  // namespace nuvexia::perception
