// Step inputs of the compartment status service: robot pose, arm-base
// alignment, the status pipeline, the angle tracker and the TCP's angle
// about the hinge, all in the mapping arm-base frame.
#include <cmath>
#include <ctime>
#include <limits>

#include <pcl/common/transforms.h>

#include "logger/logger.h"
#include "perception_app.h"
#include "toilet_status_points/toilet_status_points.h"

namespace nuvexia::perception {

namespace tsp = toilet_status_points;

namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

double WallSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

void LogCost(const char* label, double start) {
  LOG_INFO("%s cost time is %f ms.", label, (WallSeconds() - start) * 1000.0);
}

}  // namespace

float PerceptionApp::ReadingOf(const tsp::StatusStepResult& step, double stamp) const {
  const bool shared = std::isnan(step.measured_deg) && !std::isnan(step.shared_deg);
  if (!shared && !step.together) return step.measured_deg;
  // Where the part stands together with the other part, its points and the
  // other part's are one surface to the lidar, and a fitted or resting
  // reading there may be the other part alone as well as a shared one.
  const float deg = shared ? step.shared_deg : step.measured_deg;
  const bool own_support = !shared || step.shared_own_support;
  // Once the arm has let go, the part may have left unseen and the other
  // part stand there alone: such a reading counts only where the part stood
  // when let go (within the tracker's measurement noise of its angle then),
  // whatever the track's gate has grown to since, with points that do not
  // favour the other part, and with what the other part alone, the part
  // fallen back, cannot show: the part in front of the other part as the
  // lidar saw it alone, or gone from where it lay at the task's start.
  if (touch_state == AWAY_FROM_TOUCH) {
    const double noise_deg = toilet_angle_kf.config.measure_noise_deg;
    const char* lacking =
        !own_support ? "whose points the other part alone explains better"
        : !(std::abs(deg - release_angle) <= noise_deg) ? "not where the arm let it go"
        : !step.stands_out && !step.left_start
            ? "neither in front of the other part seen alone nor gone from where it lay"
            : nullptr;
    if (lacking) {
      LOG_INFO("part would stand together with the other part at %.1f deg, %s: no reading", deg,
               lacking);
      return kNaNf;
    }
    LOG_INFO("part stands together with the other part at %.1f deg, where the arm let it go: read",
             deg);
    return deg;
  }
  // Before: only where its track arrived (taken in by the track, and within
  // the gate of a settled track about the last angle measured, however far
  // the gate of a track predicting an unseen part has grown). A reading
  // there never starts a track, so one reading of the other part cannot
  // seed the track that later ones arrive along.
  const AngleKalmanFilter::Config& k = toilet_angle_kf.config;
  const double settled_gate_deg = k.mahal_threshold * k.measure_noise_deg;
  if (std::abs(deg - last_reading) <= settled_gate_deg && toilet_angle_kf.WouldTakeIn(deg, stamp)) {
    LOG_INFO("part stands together with the other part at %.1f deg, where its track arrived: read",
             deg);
    return deg;
  }
  LOG_INFO(
      "part would stand together with the other part at %.1f deg, where its track did not "
      "arrive: no reading",
      deg);
  return kNaNf;
}

bool PerceptionApp::ComputeToiletSmInputs(const sensor_msgs::msg::PointCloud2& msg,
                                          const std::shared_ptr<XyzCloud>& cloud,
                                          const std::vector<ArmLink>& links, tsp::PlaneRect& rect,
                                          float& angle, float& a_h, tsp::HingeInfo& hinge,
                                          bool& hinge_ok, bool& tcp_ok, Eigen::Vector3f& tcp,
                                          Eigen::Quaterniond& q, Eigen::Vector3d& t,
                                          std::string& error, float* measured) {
  const std::string& target = toilet_points_engine->map_frame;
  const std::string& source = toilet_points_engine->footprint_frame;
  Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
  double tf_stamp = 0.0;
  const double start = WallSeconds();
  const bool found =
      LookupTransform(target, source, rclcpp::Time(msg.header.stamp, RCL_ROS_TIME), rotation,
                      translation, tf_stamp, config_.arm_cloud_tf_tolerance_sec);
  LogCost("toilet_status_points/lookup_map_footprint_tf", start);
  if (!found) {
    LOG_ERROR("lookup %s←%s tf failed", target.c_str(), source.c_str());
    error = "lookup " + target + "←" + source + " tf failed";
    return false;
  }
  Eigen::Isometry3d world_T_base = Eigen::Isometry3d::Identity();
  world_T_base.linear() = rotation.normalized().toRotationMatrix();
  world_T_base.translation() = translation;
  const double stamp = msg.header.stamp.sec + msg.header.stamp.nanosec * 1e-9;
  return ComputeToiletSmInputsAtPose(world_T_base, stamp, cloud, links, rect, angle, a_h, hinge,
                                     hinge_ok, tcp_ok, tcp, q, t, error, measured);
}

bool PerceptionApp::ComputeToiletSmInputsAtPose(
    const Eigen::Isometry3d& world_T_base, double stamp, const std::shared_ptr<XyzCloud>& cloud,
    const std::vector<ArmLink>& links, tsp::PlaneRect& rect, float& angle, float& a_h,
    tsp::HingeInfo& hinge, bool& hinge_ok, bool& tcp_ok, Eigen::Vector3f& tcp,
    Eigen::Quaterniond& q, Eigen::Vector3d& t, std::string& error, float* measured) {
  tsp::ToiletStatusPoints& engine = *toilet_points_engine;
  Eigen::Isometry3d footprint_T_armbase = Eigen::Isometry3d::Identity();
  Eigen::Isometry3d map_T_footprint_mapping = Eigen::Isometry3d::Identity();
  if (engine.mapping_loc_loaded) {
    footprint_T_armbase = engine.footprint_T_armbase;
    map_T_footprint_mapping = engine.map_T_footprint_mapping;
  } else {
    LOG_WARN("mapping loc not loaded, world_T_base falls back to identity");
  }
  const Eigen::Isometry3d E = footprint_T_armbase.inverse(Eigen::Isometry) *
                              map_T_footprint_mapping.inverse(Eigen::Isometry) * world_T_base *
                              footprint_T_armbase;
  q = Eigen::Quaterniond(E.linear());
  if (q.norm() > 0.0) q.normalize();
  t = E.translation();
  const std::vector<ArmLink> aligned_links = tsp::TransformArmLinks(links, E);

  Eigen::Matrix4f pre;
  if (!engine.ComputePreTransform(world_T_base, pre)) {
    error = "ComputePreTransform failed";
    return false;
  }
  tsp::CloudPtr in_template(new tsp::Cloud);
  pcl::transformPointCloud(*cloud, *in_template, pre);
  // The lidar sits at the lidar frame's origin: the occlusion test looks from there.
  in_template->sensor_origin_.head<3>() = pre.topRightCorner<3, 1>();
  in_template->sensor_origin_[3] = 0.0f;
  LOG_INFO("pre-transformed cloud to mapping frame, size=%zu", in_template->size());

  const double start = WallSeconds();
  const tsp::StatusStepResult step = engine.MeasureStatus(in_template, aligned_links);
  LogCost("toilet_status_points/get_compartment_status", start);
  if (!step.ok) {
    LOG_WARN("GetCompartmentStatus failed");
    error = "GetCompartmentStatus failed";
    return false;
  }
  if (step.rect.valid) rect = step.rect;

  // A part lying at a state template counts as measured at that template's
  // angle, like a fitted plane. The tracker and the state machines both get
  // it: the tracked angle smooths it, the verdicts that need evidence of this
  // step read the measurement itself.
  const float reading = ReadingOf(step, stamp);
  if (measured) *measured = reading;
  angle = static_cast<float>(toilet_angle_kf.Update(reading, stamp));
  if (toilet_angle_kf.track_state != STABLE && toilet_angle_kf.track_state != PREDICT) {
    LOG_INFO("angle KF state=%s, angle not mature, output NaN",
             toilet_angle_kf.GetStateStr().c_str());
    angle = kNaNf;
  }
  a_h = kNaNf;
  tcp.setZero();
  tcp_ok = false;
  // The registration's correction of the robot's pose carries the TCP as it
  // carries the cloud and the arm links inside the pipeline.
  const Eigen::Isometry3d registered(step.correction.cast<double>());
  for (const auto& link : aligned_links) {
    if (link.name.find(config_.arm_flange_link_name) == std::string::npos) continue;
    const Eigen::Vector3d t_e = end_to_flange_matrix.topRightCorner<3, 1>();
    tcp = (registered * (link.pose * t_e)).cast<float>();
    tcp_ok = true;
    tsp::HingeInfo local;
    if (engine.GetHingeInfo(local)) a_h = HingeAngleOfPoint(local, tcp);
    break;
  }
  hinge_ok = engine.GetHingeInfo(hinge);
  return true;
}

}  // namespace nuvexia::perception
