// Request handler of the compartment status service: one control step of an
// open or close task per request, answered as a YAML map.
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>

#include <yaml-cpp/yaml.h>

#include "compartment/compartment_folder.h"
#include "logger/logger.h"
#include "perception_app.h"
#include "toilet_status_points/toilet_status_points.h"

namespace nuvexia::perception {

namespace tsp = toilet_status_points;

namespace {

using SteadyClock = std::chrono::steady_clock;

double ElapsedMs(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

std::string ContactStateToStr(int32_t state) {
  switch (state) {
    case GO_TO_TOUCH:
      return "GO_TO_TOUCH";
    case IN_TOUCH:
      return "IN_TOUCH";
    case AWAY_FROM_TOUCH:
      return "AWAY_FROM_TOUCH";
    default:
      return "UNKNOWN";
  }
}

double CloudStamp(const sensor_msgs::msg::PointCloud2& msg) {
  return msg.header.stamp.sec + msg.header.stamp.nanosec * 1e-9;
}

float TcpPlaneDistance(const tsp::PlaneRect& rect, bool tcp_ok, const Eigen::Vector3f& tcp) {
  if (!tcp_ok || !rect.valid) return std::numeric_limits<float>::quiet_NaN();
  Eigen::Vector3f n = rect.u.cross(rect.v);
  if (n.norm() > 0.0f) n.normalize();
  return std::abs((tcp - rect.center).dot(n));
}

// What one request carries.
struct ToiletRequest {
  std::string req_type;
  std::string task_name;
  std::string uuid;
};

ToiletRequest ParseToiletRequest(const std::string& text) {
  const YAML::Node doc = YAML::Load(text);
  ToiletRequest r;
  r.req_type = doc["req_type"].as<std::string>();
  r.task_name = doc["task_name"].as<std::string>();
  r.uuid = doc["uuid"].as<std::string>();
  return r;
}

}  // namespace

void PerceptionApp::ResetToiletTask() {
  toilet_angle_kf.Reset();
  touch_state = GO_TO_TOUCH;
  touch_contact = false;
  s0_angle_count = 0;
  s2_frame_count = 0;
  s2_bad_count = 0;
  need_check = false;
  mature_angle_seen = false;
  handle_wait = SmWait();
  release_wait = SmWait();
  last_step_stamp = 0.0;
  last_reading = std::numeric_limits<float>::quiet_NaN();
  release_angle = std::numeric_limits<float>::quiet_NaN();
}

bool PerceptionApp::SetUpToiletTask(const std::string& uuid, const std::string& task_name,
                                    std::string& error) {
  error = "SetCloudFolder failed for uuid=" + uuid + " task=" + task_name;
  timespec start{};
  clock_gettime(CLOCK_REALTIME, &start);
  bool ok = false;
  const compartment::CompartmentFolder folder =
      compartment::ResolveCompartmentFolder(config_.toilet_info_root_path, uuid);
  if (!folder.ok) {
    LOG_WARN("uuid %s refused: %s", uuid.c_str(), folder.reason.c_str());
    LOG_ERROR("path %s of toilet status cloud not exist", uuid.c_str());
    toilet_points_engine->ForgetTask();
  } else {
    // A broken task file (a YAML error in the pose information, say) fails the
    // init like any other refusal; the engine has already dropped the task.
    try {
      ok = toilet_points_engine->SetCloudFolder(folder.path, task_name);
      // A refused task file is named in the answer: the caller sees what to mend.
      if (!ok && !toilet_points_engine->SetUpError().empty()) {
        error += ": " + toilet_points_engine->SetUpError();
      }
    } catch (const std::exception& e) {
      LOG_ERROR("set up task %s from %s failed: %s", task_name.c_str(), uuid.c_str(), e.what());
      toilet_points_engine->ForgetTask();
      ok = false;
    }
  }
  timespec end{};
  clock_gettime(CLOCK_REALTIME, &end);
  LOG_INFO("toilet_status_points/init_set_cloud_folder cost time is %f ms.",
           (end.tv_sec - start.tv_sec) * 1000.0 + (end.tv_nsec - start.tv_nsec) * 1e-6);
  return ok;
}

bool PerceptionApp::StepToiletSm(const std::string& task_name, const tsp::PlaneRect& rect,
                                 ToiletSmInputs& in, ToiletSmResult& result, std::string& error) {
  if (!in.hinge_ok) {
    error = "hinge info unavailable";
    return false;
  }
  in.a0 = in.hinge.min_angle_deg;
  in.a1 = in.hinge.max_angle_deg;
  if (!std::isfinite(in.a0) || !std::isfinite(in.a1)) {
    error = "invalid hinge angle range";
    return false;
  }
  need_check = false;
  in.tcp_plane_dist = TcpPlaneDistance(rect, in.tcp_ok, in.tcp);
  in.measured_accepted =
      std::isfinite(in.measured) && toilet_angle_kf.last_use == MeasurementUse::kTakenIn;
  const bool open = task_name.find("open") != std::string::npos;
  result = open ? StepOpenTaskSmEx(in) : StepCloseTaskSmEx(in);
  LOG_INFO(
      "SM state=%d status=%s retry_now=%d need_check=%d angle_deg=%.1f a_h_deg=%.1f a0_deg=%.1f "
      "a1_deg=%.1f",
      touch_state, result.status.c_str(), result.retry_now, result.need_check, in.angle, in.a_h,
      in.a0, in.a1);
  return true;
}

bool PerceptionApp::RunToiletStep(const std::string& task_name, const std::string& request_text,
                                  ToiletSmResult& result, float& angle, std::string& error) {
  sensor_msgs::msg::PointCloud2 msg;
  pcl::PointCloud<pcl::PointXYZI> cloud_xyzi;
  std::shared_ptr<XyzCloud> cloud;
  if (!WaitAndConvertCloud(msg, cloud_xyzi, cloud, error)) return false;
  std::vector<ArmLink> links;
  sensor_msgs::msg::JointState joints;
  if (!GetArmLinksInBase(links, joints, error)) return false;

  tsp::PlaneRect rect;
  ToiletSmInputs in;
  Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
  if (!ComputeToiletSmInputs(msg, cloud, links, rect, in.angle, in.a_h, in.hinge, in.hinge_ok,
                             in.tcp_ok, in.tcp, q, t, error, &in.measured)) {
    return false;
  }
  if (config_.toilet_status_points_record_input) {
    RecordInputData(cloud_xyzi, q, t, joints, request_text);
  }
  in.stamp = CloudStamp(msg);
  if (!StepToiletSm(task_name, rect, in, result, error)) return false;
  if (plane_rect_publisher) PublishToiletMarkers(msg.header.stamp, rect, in, q, t);
  if (result.status == "COMPLETE" || result.status == "FAILURE") StopToiletSubscriptions();
  angle = in.angle;
  return true;
}

void PerceptionApp::HandleToiletPointsStatusService(
    std::shared_ptr<ArmPerceptionCommon::Request> request,
    std::shared_ptr<ArmPerceptionCommon::Response> response) {
  const auto start = SteadyClock::now();
  SetCallbackThreadName("toilet_svc");
  YAML::Node answer;
  answer["success"] = false;
  answer["message"] = "internal error";
  answer["state"] = ContactStateToStr(touch_state);

  auto fail = [&](const std::string& reason) {
    need_check = true;
    const double ms = ElapsedMs(start);
    answer["success"] = false;
    answer["message"] = reason;
    answer["state"] = ContactStateToStr(touch_state);
    answer["status"] = "IN_PROGRESS";
    answer["retry_now"] = false;
    answer["need_check"] = true;
    answer["pass_now"] = false;
    answer["elapsed_ms"] = ms;
    response->response = YAML::Dump(answer);
    LOG_WARN("HandleToiletPointsStatusService FAIL elapsed_ms=%.1f reason=%s", ms, reason.c_str());
  };

  try {
    const ToiletRequest req = ParseToiletRequest(request->request);
    if (req.req_type == "init") {
      try {
        StartToiletSubscriptions();
      } catch (const std::exception& e) {
        StopToiletSubscriptions();
        return fail(std::string("start subscriptions failed: ") + e.what());
      }
      std::string error;
      if (!SetUpToiletTask(req.uuid, req.task_name, error)) {
        // No task is left behind: nothing listens and nothing is tracked.
        StopToiletSubscriptions();
        ResetToiletTask();
        toilet_task_ready = false;
        return fail(error);
      }
      ResetToiletTask();
      toilet_task_ready = true;
    } else if (!toilet_task_ready) {
      return fail("no task set up");
    }
    ToiletSmResult result;
    float angle = std::numeric_limits<float>::quiet_NaN();
    std::string error;
    if (!RunToiletStep(req.task_name, request->request, result, angle, error)) return fail(error);
    answer["status"] = result.status;
    answer["state"] = ContactStateToStr(touch_state);
    answer["retry_now"] = result.retry_now;
    answer["need_check"] = result.need_check;
    answer["pass_now"] = result.pass_now;
    if (std::isnan(angle)) {
      answer["angle_deg"] = YAML::Node(YAML::NodeType::Null);
    } else {
      answer["angle_deg"] = angle;
    }
    answer["success"] = true;
    answer["message"] = "get toilet status success";
    const double ms = ElapsedMs(start);
    answer["elapsed_ms"] = ms;
    LOG_INFO("HandleToiletPointsStatusService OK elapsed_ms=%.1f status=%s", ms,
             result.status.c_str());
    response->response = YAML::Dump(answer);
  } catch (const YAML::Exception& e) {
    const double ms = ElapsedMs(start);
    answer["success"] = false;
    answer["message"] = std::string("request parse failed: ") + e.what();
    answer["state"] = ContactStateToStr(touch_state);
    answer["elapsed_ms"] = ms;
    response->response = YAML::Dump(answer);
    LOG_ERROR("HandleToiletPointsStatusService YAML parse error elapsed_ms=%.1f: %s", ms, e.what());
  } catch (const std::exception& e) {
    fail(std::string("internal error: ") + e.what());
  }
}

}  // namespace nuvexia::perception
