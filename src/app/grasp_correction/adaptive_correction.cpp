#include "adaptive_correction.h"

#include <cmath>
#include <exception>
#include <system_error>

#include <cv_bridge/cv_bridge.h>
#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "adaptive_record.h"
#include "flexlid/adaptive_nohandle_grasp_generator.h"
#include "flexlid/offline_trajectory_loader.h"
#include "logger/logger.h"
#include "non_finite_value.h"

namespace nuvexia::perception {
namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.141592653589793;
constexpr double kOffsetGuard = 0.05;  // metres, on |dx| and on |dy|
constexpr int kImageWaitSec = 1;

// A refused step: its text becomes the ERROR line of the error answer.
struct Refusal {
  std::string text;
};

void FillPosErrorEmpty(AdaptiveAnswer& answer, const std::string& reason) {
  answer = AdaptiveAnswer();
  LOG_ERROR_FMT("[自适应修正] {}", reason);
}

void FillPosErrorZero(AdaptiveAnswer& answer, const std::string& reason) {
  answer.x = {0.0f};
  answer.y = {0.0f};
  answer.z = {0.0f};
  LOG_WARN_FMT("[自适应修正] {}", reason);
}

struct ParsedRequest {
  std::string task;
  Eigen::Vector3d t_world = Eigen::Vector3d::Zero();
  Eigen::Quaterniond q_world = Eigen::Quaterniond::Identity();    // normalised
  Eigen::Quaterniond q_request = Eigen::Quaterniond::Identity();  // as given
};

ParsedRequest ParseRequest(const std::string& raw) {
  ParsedRequest parsed;
  try {
    const YAML::Node doc = YAML::Load(raw);
    if (!doc.IsMap() || !doc["task_name"]) throw Refusal{"task_type YAML 缺少 task_name 字段"};
    parsed.task = doc["task_name"].as<std::string>();
    const YAML::Node pose = doc["pose"];
    if (!pose) throw Refusal{"task_type YAML 缺少 pose 字段"};
    const auto value = [&pose](const char* key) {
      if (!pose.IsMap() || !pose[key]) throw std::runtime_error(std::string("pose 缺少 ") + key);
      return pose[key].as<double>();
    };
    parsed.t_world = {value("x"), value("y"), value("z")};
    parsed.q_request = Eigen::Quaterniond(value("qw"), value("qx"), value("qy"), value("qz"));
  } catch (const std::exception& e) {
    throw Refusal{std::string("task_type YAML 解析失败: ") + e.what() + "  raw=" + raw};
  }
  // ".nan" and ".inf" read as numbers; they must not travel into an offset.
  RequireFinite("pose x, y, z", parsed.t_world);
  RequireFinite("pose qx, qy, qz", parsed.q_request.vec());
  if (!std::isfinite(parsed.q_request.w())) {
    throw NonFiniteValueError(fmt::format("pose qw is not finite: {}", parsed.q_request.w()));
  }
  // A quaternion that cannot be normalised is no pose.
  if (!(parsed.q_request.norm() >= 1e-6)) throw Refusal{"pose quaternion norm below 1e-6"};
  parsed.q_world = parsed.q_request.normalized();
  return parsed;
}

// The lid or seat points of the detection (labels 0, 1 or 2, 3), in order.
std::vector<Eigen::Vector3d> MajorClassCloud(const AdaptiveDetection& detection, int major) {
  std::vector<Eigen::Vector3d> cloud;
  for (size_t g = 0; g < detection.point_lists.size(); ++g) {
    for (const auto& entry : detection.point_lists[g]) {
      const bool in_major = major == 0 ? (entry.label == 0 || entry.label == 1)
                                       : (entry.label == 2 || entry.label == 3);
      LOG_INFO_FMT("[自适应修正]   group[{}] label={} pts={} in_major={}", g, entry.label,
                   entry.points.size(), in_major);
      if (in_major) cloud.insert(cloud.end(), entry.points.begin(), entry.points.end());
    }
  }
  LOG_INFO_FMT("[自适应修正] 在线部件云共 {} 个点(arm_base_link 系)", cloud.size());
  return cloud;
}

// Everything one request computes, kept for the record.
struct Correction {
  ParsedRequest request;
  ImageMsgPtr color_msg;
  ImageMsgPtr depth_msg;
  AdaptiveImages images;
  std::shared_ptr<sensor_msgs::msg::CameraInfo> camera_info;
  cv::Matx33d K;
  Eigen::Quaterniond q_camera = Eigen::Quaterniond::Identity();
  Eigen::Vector3d t_camera = Eigen::Vector3d::Zero();
  AdaptiveDetection detection;
  int major = 0;
  double between_ratio = 0.0;
  std::vector<Eigen::Vector3d> cloud;
  std::string trajectory_id;
  nearlid::NoHandleGraspSource source;
  Eigen::Vector3d start = Eigen::Vector3d::Zero();
  adaptive::AdaptiveFrame frame;
  Eigen::Vector3d target = Eigen::Vector3d::Zero();
  double dx = 0.0;
  double dy = 0.0;
  bool abnormal = false;
};

// Steps 9 to 14: images, intrinsics, camera pose, detection.
void Observe(const AdaptiveSettings& settings, const AdaptivePorts& ports, Correction& c,
             std::string& step) {
  step = "wait for images";
  c.color_msg = ports.wait_image(settings.color_topic, kImageWaitSec);
  if (!c.color_msg) throw Refusal{"wait for color failed."};
  c.depth_msg = ports.wait_image(settings.depth_topic, kImageWaitSec);
  if (!c.depth_msg) throw Refusal{"wait for depth failed."};
  const std::string& frame_id = c.color_msg->header.frame_id;
  if (frame_id != c.depth_msg->header.frame_id) {
    throw Refusal{"depth/color frame_id mismatch: color=" + frame_id +
                  " depth=" + c.depth_msg->header.frame_id};
  }
  LOG_INFO_FMT("[自适应修正] 图像获取成功 frame_id={}", frame_id);

  step = "image conversion";
  const auto color = cv_bridge::toCvShare(c.color_msg);
  const auto depth = cv_bridge::toCvShare(c.depth_msg);
  c.images["color"] = std::make_shared<cv::Mat>(color->image);
  c.images["depth"] = std::make_shared<cv::Mat>(depth->image);

  const auto info = settings.color_camera_infos.find(frame_id);
  if (info == settings.color_camera_infos.end() || !info->second) {
    throw Refusal{"no camera info for frame " + frame_id};
  }
  c.camera_info = info->second;
  const auto& k = c.camera_info->k;
  c.K = cv::Matx33d(k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8]);
  LOG_INFO_FMT("[自适应修正] 相机内参 fx={:.2f} fy={:.2f} cx={:.2f} cy={:.2f}", k[0], k[4], k[2],
               k[5]);

  step = "camera pose lookup";
  if (!ports.camera_pose(c.q_camera, c.t_camera)) {
    throw Refusal{"查相机外参 TF 失败(base←" + settings.camera_tool_link_frame + ")"};
  }
  LOG_INFO_FMT("[自适应修正] 相机外参 t=[{:.4f}, {:.4f}, {:.4f}] q=[{:.4f},{:.4f},{:.4f},{:.4f}]",
               c.t_camera.x(), c.t_camera.y(), c.t_camera.z(), c.q_camera.w(), c.q_camera.x(),
               c.q_camera.y(), c.q_camera.z());

  step = "PCR DoInference";
  if (!ports.detector ||
      !ports.detector->Detect(c.images, c.q_camera, c.t_camera, c.K, c.detection)) {
    throw Refusal{"PCR DoInference failed."};
  }
}

// Steps 15 to 20: part cloud, start point, outline frame.
void Locate(const AdaptiveRequest& request, const AdaptiveSettings& settings, Correction& c,
            std::string& step) {
  step = "part cloud";
  const bool lid = c.request.task.find("lid") != std::string::npos;
  c.major = lid ? 0 : 1;
  c.between_ratio = lid ? 0.98 : 0.0;
  LOG_INFO_FMT("[自适应修正] task={} major={} between_ratio={:.2f}", c.request.task, c.major,
               c.between_ratio);
  c.cloud = MajorClassCloud(c.detection, c.major);
  if (c.cloud.empty()) throw Refusal{"在线部件云为空(major=" + std::to_string(c.major) + ")"};

  step = "trajectory loader";
  c.trajectory_id = std::string(c.request.task == "close_seat" ? "task_close_seat-hook-"
                                                               : "task_close_lid-hook-") +
                    std::to_string(request.path_id);
  LOG_INFO_FMT("[自适应修正] 加载轨迹 id={} from uuid={}", c.trajectory_id, request.toilet_id);
  const nearlid::OfflineTrajectoryLoader loader(settings.toilet_info_root);
  c.source = loader.load_no_handle_grasp_source(request.toilet_id, c.trajectory_id);
  if (!c.source.ok) throw Refusal{"起始点加载失败: " + c.source.message};
  RequireFinite("extra/grasp_source_metadata/position", c.source.position);
  const Eigen::Vector3d& w = c.source.position;
  LOG_INFO_FMT("[自适应修正] 起始点(world): [{:.4f}, {:.4f}, {:.4f}]", w.x(), w.y(), w.z());
  c.start = RotateByInverse(c.request.q_world, w - c.request.t_world);
  LOG_INFO_FMT("[自适应修正] 起始点(arm_base): [{:.4f}, {:.4f}, {:.4f}]", c.start.x(), c.start.y(),
               c.start.z());

  step = "adaptive frame";
  c.frame = adaptive::build(c.cloud);
  if (!c.frame.ok) {
    throw Refusal{"在线自适应帧构建失败(在线云点数=" + std::to_string(c.cloud.size()) + ")"};
  }
  LOG_INFO_FMT("[自适应修正] 在线帧构建成功 center=[{:.4f}, {:.4f}, {:.4f}]", c.frame.center.x(),
               c.frame.center.y(), c.frame.center.z());
}

// Steps 21 to 26: target (script or own placement), height lock, offsets, guard.
void Place(const AdaptiveRequest& request, const AdaptiveSettings& settings,
           const AdaptivePorts& ports, Correction& c, std::string& step) {
  step = "grasp script";
  const double phi = request.endpose_index * kPi / 180.0;
  LOG_INFO_FMT("[自适应修正] φ={} deg = {:.4f} rad", request.endpose_index, phi);
  const std::string component = c.request.task == "close_seat" ? "seat" : "lid";
  const fs::path work = settings.record_root / "tmp_py";
  Eigen::Vector3d raw = Eigen::Vector3d::Zero();
  std::string source = "python";
  std::error_code ec;
  fs::create_directories(work, ec);
  bool scripted = false;
  if (ec) {
    LOG_WARN_FMT("[自适应修正] 无法创建脚本工作目录 {}: {}", work.string(), ec.message());
  } else if (ports.grasp_script) {
    scripted = ports.grasp_script(work, c.cloud, component, settings.script_path, raw,
                                  double(request.endpose_index), c.between_ratio);
    if (scripted) RequireFinite("grasp_points[0].position", raw);
  }
  if (!scripted) {
    step = "own placement";
    LOG_WARN_FMT("[自适应修正] Python 脚本失败, 使用 C++ 回退放置目标点");
    raw = adaptive::place_target(c.frame, phi, c.between_ratio);
    source = "cpp-fallback";
  }
  c.target = Eigen::Vector3d(raw.x(), raw.y(), c.start.z());
  LOG_INFO_FMT(
      "[自适应修正] 目标点(raw,{}): [{:.4f}, {:.4f}, {:.4f}]  →  z锁定后: [{:.4f}, {:.4f}, {:.4f}]",
      source, raw.x(), raw.y(), raw.z(), c.target.x(), c.target.y(), c.target.z());
  c.dx = c.target.x() - c.start.x();
  c.dy = c.target.y() - c.start.y();
  LOG_INFO_FMT(
      "[自适应修正] 汇总: traj={} phi={}deg  start=[{:.4f},{:.4f},{:.4f}]  "
      "target=[{:.4f},{:.4f},{:.4f}]  offset=[{:.1f}mm, {:.1f}mm, 0mm]  online_pts={}",
      c.trajectory_id, request.endpose_index, c.start.x(), c.start.y(), c.start.z(), c.target.x(),
      c.target.y(), c.target.z(), c.dx * 1000, c.dy * 1000, c.cloud.size());
  // Written so that a NaN offset trips the guard too.
  const auto within = [](double d) { return std::isfinite(d) && std::abs(d) <= kOffsetGuard; };
  c.abnormal = !(within(c.dx) && within(c.dy));
}

void Record(const AdaptiveRequest& request, const AdaptiveSettings& settings, const Correction& c) {
  AdaptiveRecordInputs in;
  in.abnormal = c.abnormal;
  in.images = &c.images;
  in.detection = &c.detection;
  in.camera_info = c.camera_info.get();
  in.q_camera = c.q_camera;
  in.t_camera = c.t_camera;
  in.q_world = c.request.q_world;
  in.t_world = c.request.t_world;
  in.task_type_raw = request.task_type;
  in.task_name = c.request.task;
  in.trajectory_id = c.trajectory_id;
  in.source = &c.source;
  in.endpose_index = request.endpose_index;
  in.start = c.start;
  in.target = c.target;
  in.dx = c.dx;
  in.dy = c.dy;
  in.online_cloud = &c.cloud;
  in.frame = &c.frame;
  in.toilet_info_root = settings.toilet_info_root;
  in.toilet_id = request.toilet_id;
  SaveAdaptiveRecord(in, settings.record_root, settings.save_raw, settings.save_visualization);
}

void Answer(const AdaptiveSettings& settings, const Correction& c, AdaptiveAnswer& answer) {
  if (c.abnormal) {
    FillPosErrorZero(answer, fmt::format("修正量异常(超过 50mm)! dx={:.1f}mm  dy={:.1f}mm  → 返回 "
                                         "[0,0,0] 保护",
                                         c.dx * 1000, c.dy * 1000));
  } else if (settings.dry_run) {
    answer.x = {0.0f};
    answer.y = {0.0f};
    answer.z = {0.0f};
    LOG_WARN_FMT("[自适应修正] 🔶 DRY-RUN 模式  计算量=[{:.1f}mm, {:.1f}mm, 0mm]  → 实际返回[0,0,0]",
                 c.dx * 1000, c.dy * 1000);
  } else {
    answer.x = {static_cast<float>(c.dx)};
    answer.y = {static_cast<float>(c.dy)};
    answer.z = {0.0f};
    LOG_INFO_FMT("[自适应修正] ✅ 完成  offset=[{:.1f}mm, {:.1f}mm, 0mm]", c.dx * 1000, c.dy * 1000);
  }
}

}  // namespace

Eigen::Vector3d RotateByInverse(const Eigen::Quaterniond& q, const Eigen::Vector3d& v) {
  const double norm2 = q.squaredNorm();
  if (!(norm2 > 0.0)) return v;
  const Eigen::Vector3d u = -q.vec() / norm2;
  const double w = q.w() / norm2;
  return v + 2.0 * w * u.cross(v) + 2.0 * u.cross(u.cross(v));
}

AdaptiveAnswer CorrectArmPose(const AdaptiveRequest& request, const AdaptiveSettings& settings,
                              const AdaptivePorts& ports) {
  AdaptiveAnswer answer;
  LOG_INFO_FMT("[自适应修正] ========== 新请求 ==========");
  LOG_INFO_FMT("[自适应修正] 原始 task_type YAML:\n{}", request.task_type);
  std::string step = "request";
  try {
    Correction c;
    c.request = ParseRequest(request.task_type);
    const auto& r = c.request;
    LOG_INFO_FMT("[自适应修正] toilet_id={} task={} path_id={} phi_deg={}", request.toilet_id,
                 r.task, request.path_id, request.endpose_index);
    LOG_INFO_FMT("[自适应修正] 定位 t=[{:.4f},{:.4f},{:.4f}] q=[{:.4f},{:.4f},{:.4f},{:.4f}]",
                 r.t_world.x(), r.t_world.y(), r.t_world.z(), r.q_request.w(), r.q_request.x(),
                 r.q_request.y(), r.q_request.z());
    if (request.endpose_index == -1) {
      answer.x = {0.0f};
      answer.y = {0.0f};
      answer.z = {0.0f};
      LOG_INFO_FMT("[自适应修正] endpose_index=-1, 跳过修正, 返回 [0, 0, 0]");
      return answer;
    }
    if (r.task != "close_lid" && r.task != "close_seat") {
      throw Refusal{"adaptive service only supports close_lid / close_seat, got: " + r.task};
    }
    if (request.toilet_id.empty()) throw Refusal{"toilet_id required"};

    step = "rosbag record";
    if (ports.start_recording) ports.start_recording(settings.color_topic, settings.depth_topic);
    Observe(settings, ports, c, step);
    Locate(request, settings, c, step);
    Place(request, settings, ports, c, step);
    if (settings.save_raw || settings.save_visualization) Record(request, settings, c);
    Answer(settings, c, answer);
  } catch (const NonFiniteValueError& e) {
    FillPosErrorZero(answer, std::string(e.what()) + "  → 返回 [0,0,0] 保护");
  } catch (const Refusal& refusal) {
    FillPosErrorEmpty(answer, refusal.text);
  } catch (const std::exception& e) {
    FillPosErrorEmpty(answer, step + " 异常: " + e.what());
  } catch (...) {
    FillPosErrorEmpty(answer, step + " 异常");
  }
  return answer;
}

}  // namespace nuvexia::perception
