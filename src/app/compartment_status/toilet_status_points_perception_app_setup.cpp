// Start-up of the compartment status service: callback group, service,
// engine with its arm model, URDF cloud filter, tool-end matrix, angle
// tracker and marker publisher.
#include <cmath>
#include <exception>

#include "logger/logger.h"
#include "perception_app.h"
#include "toilet_status_points/arm_model/cloud_filter.h"
#include "toilet_status_points/arm_model/package_uri.h"
#include "toilet_status_points/toilet_status_points.h"
#include "utils/credential_mask.h"

namespace nuvexia::perception {

namespace tsp = toilet_status_points;

namespace {

// Package of the stand-in arm description installed with the node.
constexpr const char* kStandInArmPackage = "fixture_arm_description";

// Lidar mounting pose in base_footprint; identity (WARN) unless 3 + 4 values.
Eigen::Isometry3d LidarInFootprint(const std::vector<double>& xyz,
                                   const std::vector<double>& wxyz) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  if (xyz.size() != 3 || wxyz.size() != 4) {
    LOG_WARN("lidar_in_footprint_xyz/wxyz param size invalid, use identity");
    return pose;
  }
  double w = wxyz[0], x = wxyz[1], y = wxyz[2], z = wxyz[3];
  const double sq = w * w + x * x + y * y + z * z;
  if (sq > 0.0) {
    const double n = std::sqrt(sq);
    w /= n, x /= n, y /= n, z /= n;
  }
  Eigen::Matrix3d r;  // unit-quaternion formula; all zeros give the identity
  r << 1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),  //
      2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),   //
      2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y);
  pose.linear() = r;
  pose.translation() = Eigen::Vector3d(xyz[0], xyz[1], xyz[2]);
  return pose;
}

tsp::PointStatusPointsConfig EngineConfig(const PerceptionAppConfig& c) {
  tsp::PointStatusPointsConfig e;
  e.voxel_leaf_size = 0.05f;
  e.near_point_radius = 0.05f;
  e.min_points = 10;
  e.angle_tolerance_rad = 0.17453292f;
  e.registration_method = c.toilet_status_points_registration_method;
  e.save_debug = c.toilet_status_points_save_debug;
  e.save_path = c.toilet_status_points_save_path;
  e.min_plane_area_ratio = static_cast<float>(c.toilet_min_plane_area_ratio);
  e.occlusion_check_enable = c.toilet_plane_angle_occlusion_check_enable;
  e.occlusion_invalid_ratio = static_cast<float>(c.toilet_plane_angle_occlusion_invalid_ratio);
  e.occlusion_depth_margin_m = static_cast<float>(c.toilet_plane_angle_occlusion_depth_margin_m);
  e.occlusion_az_res_deg = static_cast<float>(c.toilet_plane_angle_occlusion_az_res_deg);
  e.occlusion_el_res_deg = static_cast<float>(c.toilet_plane_angle_occlusion_el_res_deg);
  e.occlusion_min_range_m = static_cast<float>(c.toilet_plane_angle_occlusion_min_range_m);
  e.occlusion_max_range_m = static_cast<float>(c.toilet_plane_angle_occlusion_max_range_m);
  e.angle_lut_step_deg = static_cast<float>(c.toilet_angle_lut_step_deg);
  e.lidar_in_footprint = LidarInFootprint(c.lidar_in_footprint_xyz, c.lidar_in_footprint_wxyz);
  return e;
}

AngleKalmanFilter::Config TrackerConfig(const PerceptionAppConfig& c) {
  AngleKalmanFilter::Config k;
  k.process_accel_noise_deg_s2 = c.toilet_angle_kf_process_accel_noise_deg_s2;
  k.measure_noise_deg = c.toilet_angle_kf_measure_noise_deg;
  k.min_dt_s = c.toilet_angle_kf_min_dt_s;
  k.max_dt_s = c.toilet_angle_kf_max_dt_s;
  k.stable_duration_s = c.toilet_angle_kf_stable_duration_s;
  k.died_duration_s = c.toilet_angle_kf_died_duration_s;
  k.mahal_threshold = c.toilet_angle_kf_mahal_threshold;
  return k;
}

}  // namespace

bool PerceptionApp::InitToiletStatusPoints() {
  const PerceptionAppConfig& c = config_;
  // Every task's waits for evidence end on this time-out: NaN would never
  // end one.
  if (!std::isfinite(c.toilet_sm_in_touch_no_angle_timeout_s)) {
    LOG_ERROR("toilet_sm_in_touch_no_angle_timeout_s is %f, not a finite number of seconds",
              c.toilet_sm_in_touch_no_angle_timeout_s);
    return false;
  }
  try {
    toilet_points_callback_group =
        node_->create_callback_group(rclcpp::CallbackGroupType::Reentrant, true);
    toilet_points_service = node_->create_service<ArmPerceptionCommon>(
        c.toilet_status_points_cloud_service_name,
        [this](std::shared_ptr<ArmPerceptionCommon::Request> request,
               std::shared_ptr<ArmPerceptionCommon::Response> response) {
          const auto secrets = utils::RegisterRequestSecrets(request->request);
          HandleToiletPointsStatusService(std::move(request), std::move(response));
        },
        rmw_qos_profile_services_default, service_callback_group_);
  } catch (const std::exception& e) {
    LOG_ERROR("create toilet status points service failed: %s", e.what());
    return false;
  }

  // The shipped configuration names the small stand-in arm so that the node
  // starts anywhere; on the robot the arm removal needs the real one.
  const auto uri = tsp::SplitPackageUri(c.urdf_path);
  if (uri && uri->package == kStandInArmPackage) {
    LOG_WARN("urdf_path names the stand-in arm %s; set it to the robot's description",
             utils::MaskCredentials(c.urdf_path).c_str());
  }
  toilet_points_engine = std::make_shared<tsp::ToiletStatusPoints>();
  if (!toilet_points_engine->Init(EngineConfig(c))) return false;
  // A package URI ("package://pkg/path") names a file of an installed package.
  const std::string urdf = tsp::ResolvePackageUri(c.urdf_path);
  if (!toilet_points_engine->InitUrdf(urdf)) {
    LOG_ERROR("init urdf failed: %s", utils::MaskCredentials(c.urdf_path).c_str());
    return false;
  }
  toilet_cloud_filter = std::make_shared<tsp::cloud_filter::CloudFilter>();
  if (!toilet_cloud_filter->init(urdf, tsp::ResolvePackageUri(c.tool_stl_path),
                                 c.arm_cloud_remove_dist_thresh + c.arm_cloud_tf_inflate_dist)) {
    LOG_ERROR("init toilet cloud filter failed, urdf=%s, tool=%s",
              utils::MaskCredentials(c.urdf_path).c_str(),
              utils::MaskCredentials(c.tool_stl_path).c_str());
    return false;
  }
  if (c.end_to_flange_T.size() != 16) {
    LOG_ERROR("end_to_flange_T invalid size=%zu, expect 16", c.end_to_flange_T.size());
    return false;
  }
  for (int r = 0; r < 4; ++r) {
    for (int col = 0; col < 4; ++col) end_to_flange_matrix(r, col) = c.end_to_flange_T[4 * r + col];
  }
  toilet_angle_kf.SetConfig(TrackerConfig(c));
  toilet_angle_kf.Reset();
  try {
    plane_rect_publisher = node_->create_publisher<visualization_msgs::msg::MarkerArray>(
        "toilet_status_points/plane_rect", rclcpp::QoS(10));
  } catch (const std::exception& e) {
    LOG_ERROR("create toilet status points marker publisher failed: %s", e.what());
    return false;
  }
  return true;
}

}  // namespace nuvexia::perception
