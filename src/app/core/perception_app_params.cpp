// Declaration and read-back of the application's parameters, and the values
// derived from them.
#include <ament_index_cpp/get_package_share_directory.hpp>

#include <cmath>
#include <type_traits>

#include "flow_trace/flow_trace.h"
#include "logger/logger.h"
#include "param_derivations.h"
#include "parameter_descriptors.h"
#include "perception_app.h"
#include "ros_centre/start_parameter.h"
#include "value_text.h"

namespace nuvexia::perception {
namespace {

// The ROS type a member is declared with, and the member's value as that type.
template <class T>
struct RosType {
  using type = T;
};
template <>
struct RosType<int> {
  using type = int64_t;
};
template <>
struct RosType<float> {
  using type = double;
};

}  // namespace

template <class T>
bool PerceptionApp::ReadOne(const char* name, T& member, bool warn_only) {
  using R = typename RosType<T>::type;
  rcl_interfaces::msg::ParameterDescriptor descriptor = AppParameterDescriptor(name);
  LimitToMemberType<T>(descriptor);
  // A parameter whose failure is only a warning stays declared at its default.
  auto start =
      DeclareStartParameter<R>(*node_, name, static_cast<R>(member), descriptor, warn_only);
  if constexpr (std::is_same_v<T, float>) {
    // NaN is outside the float range for the client layer but passes ROS 2
    // Humble's range check: refused on both.
    if (start.refused.empty() && start.value && std::isnan(*start.value)) {
      start.refused =
          "Parameter {" + std::string(name) + "} doesn't comply with floating point range.";
      start.value.reset();
    }
  }
  if (start.refused.empty() && start.value) {
    member = static_cast<T>(*start.value);
    // Registers the value's secrets before any line can show them.
    const std::string shown = ShownValue(name, member);
    LOG_INFO("Read %s Success Value Is %s.", name, shown.c_str());
    return true;
  }
  // A value of the wrong type or out of range in the parameter file or the
  // command line, or a name declared twice.
  const std::string refusal = StartValueRefusal(name, start, descriptor, ShownValue(name, member));
  if (!warn_only) {
    LOG_ERROR("%s", refusal.c_str());
    LOG_ERROR("Read %s Failed.", name);
    return false;
  }
  LOG_WARN("%s", refusal.c_str());
  LOG_WARN("Read %s Failed.", name);
  return false;
}

bool PerceptionApp::ReadParam() {
  PerceptionAppConfig& c = config_;
#define READ(member) \
  if (!ReadOne(#member, c.member)) return false
#define READ_WARN(member) ReadOne(#member, c.member, true)

  READ(main_color_search_tolerance);
  READ(color_camera_data_search_queue_size);
  READ(time_statistics_enable);
  READ(camera_time_offset);
  READ(camera_topics);

  std::string bad_topic;
  c.depth_camera_topics.clear();
  if (!DeriveDepthTopics(c.camera_topics, c.depth_camera_topics, bad_topic)) {
    LOG_ERROR("camera topic %s has no key word %s", bad_topic.c_str(), "/color/");
    return false;
  }

  READ(main_depth_topic);
  READ(depth_camera_topics);
  READ(twist_topic);
  READ(base_frame);
  READ(is_show_rviz);

  try {
    c.config_dir =
        ament_index_cpp::get_package_share_directory("quorvane_arm_perception") + "/config";
  } catch (const std::exception& e) {
    LOG_ERROR("share directory of quorvane_arm_perception not found: %s", e.what());
    return false;
  }

  READ(main_color_frame_id);
  READ(is_im_encode_compress);
  READ(camera_info_suffix);
  {
    int task_mode = kDefaultTaskMode;  // only logged; changes go to the parameter callback
    ReadOne("task_mode", task_mode, true);
  }
  READ_WARN(sensor_freq_threshold);
  READ_WARN(sensor_timestamp_cache_size);
  READ_WARN(error_code_pub_interval);
  READ(imu_euler_topic);
  READ(aruco_detection_config_path);
  READ(camera_tool_link_frame);
  READ(aruco_world_frame);
  READ(camera_time_local);
  READ(loc_url);
  READ(loc_service_name);
  READ(dirty_detection_url);
  READ(dirty_detection_service_name);
  READ(is_read_camera_info_from_topic);
  READ(loc_color_camera_topic);
  READ(loc_depth_camera_topic);
  READ(toilet_status_service_name);
  READ(toilet_status_close_service_name);
  READ(use_toilet_seg_close);
  READ(use_toilet_seg_adaptive);
  READ(adaptive_pos_error_service_name);
  READ(adaptive_world_frame);
  READ(adaptive_script_path);
  READ(adaptive_save_raw_data);
  READ(adaptive_save_visualization);
  READ(adaptive_dry_run);
  READ(ai_engine_nearlid_config_path);
  READ(post_process_nearlid_config_path);
  c.post_process_nearlid_config_path =
      JoinConfigPath(c.config_dir, c.post_process_nearlid_config_path);

  READ(toilet_status_color_camera_topic);
  READ(toilet_status_depth_camera_topic);
  READ(toilet_info_root_path);
  READ(ai_engine_bowlmask_config_path);
  READ(post_process_bowlmask_config_path);
  c.post_process_bowlmask_config_path =
      JoinConfigPath(c.config_dir, c.post_process_bowlmask_config_path);

  READ(record_toilet_detection_path_base);
  READ(record_toilet_detection);
  READ(use_toilet_seg);
  READ(use_dedode_loc);
  READ(time_diff_from_loc_camera);
  READ(loc_res_topic);

  // The status and the close service both run the segmentation detector, so
  // its engine configuration is needed when either of them is on.
  if ((c.use_toilet_seg || c.use_toilet_seg_close) &&
      !ReadAiEngineConfig(JoinConfigPath(c.config_dir, c.ai_engine_bowlmask_config_path),
                          c.bowlmask_engine_config)) {
    return false;
  }
  if (c.use_toilet_seg_adaptive &&
      !ReadAiEngineConfig(JoinConfigPath(c.config_dir, c.ai_engine_nearlid_config_path),
                          c.nearlid_engine_config)) {
    return false;
  }

  READ(dirty_status_service_name);
  READ(dirty_status_color_camera_topic);
  READ(dirty_status_depth_camera_topic);
  READ(ai_engine_grimemap_config_path);
  READ(post_process_grimemap_config_path);
  c.post_process_grimemap_config_path =
      JoinConfigPath(c.config_dir, c.post_process_grimemap_config_path);

  READ(record_dirty_detection_path_base);
  READ(record_dirty_detection);
  READ(use_dirty_seg);
  if (c.use_dirty_seg &&
      !ReadAiEngineConfig(JoinConfigPath(c.config_dir, c.ai_engine_grimemap_config_path),
                          c.grimemap_engine_config)) {
    return false;
  }

  if (c.config_dir.empty() || c.config_dir.back() != '/') c.config_dir += "/";

  READ(dedode_inference_config_path);
  c.dedode_inference_config_path = JoinConfigPath(c.config_dir, c.dedode_inference_config_path);
  READ(loc_cloud_error_threshold);
  READ(loc_image_error_threshold);
  READ(loc_plane_error_threshold);
  READ(workflow_path);
  c.workflow_path = JoinConfigPath(c.config_dir, c.workflow_path);
  READ(urdf_path);

  quorvane::trace::FlowTrace::GetInstance().Init(c.workflow_path, node_);

  return ReadToiletStatusPointsParam();
#undef READ
#undef READ_WARN
}

bool PerceptionApp::ReadToiletStatusPointsParam() {
  PerceptionAppConfig& c = config_;
#define READ(member) \
  if (!ReadOne(#member, c.member)) return false
  READ(toilet_status_points_cloud_service_name);
  READ(point_cloud_topic);
  READ(joint_states_topic);
  READ(tool_stl_path);
  READ(arm_cloud_remove_dist_thresh);
  READ(arm_cloud_tf_tolerance_sec);
  READ(arm_cloud_tf_inflate_dist);
  READ(toilet_status_points_registration_method);
  READ(toilet_status_points_save_debug);
  READ(toilet_status_points_save_path);
  READ(toilet_status_points_record_input);
  READ(toilet_status_points_record_path_base);
  READ(lidar_in_footprint_xyz);
  READ(lidar_in_footprint_wxyz);
  READ(end_to_flange_T);
  READ(arm_flange_link_name);
  READ(toilet_angle_kf_process_accel_noise_deg_s2);
  READ(toilet_angle_kf_measure_noise_deg);
  READ(toilet_angle_kf_min_dt_s);
  READ(toilet_angle_kf_max_dt_s);
  READ(toilet_angle_kf_stable_duration_s);
  READ(toilet_angle_kf_died_duration_s);
  READ(toilet_angle_kf_mahal_threshold);
  READ(toilet_hook_near_dist_thresh_m);
  READ(toilet_hook_angle_margin_deg);
  READ(toilet_min_plane_area_ratio);
  READ(toilet_plane_angle_occlusion_check_enable);
  READ(toilet_plane_angle_occlusion_invalid_ratio);
  READ(toilet_plane_angle_occlusion_depth_margin_m);
  READ(toilet_plane_angle_occlusion_az_res_deg);
  READ(toilet_plane_angle_occlusion_el_res_deg);
  READ(toilet_plane_angle_occlusion_min_range_m);
  READ(toilet_plane_angle_occlusion_max_range_m);
  READ(toilet_angle_lut_step_deg);
  READ(toilet_angle_obvious_speed_deg_s);
  READ(toilet_angle_speed_deviation_deg_s);
  READ(toilet_sm_s0_open_fail_margin_deg);
  READ(toilet_sm_s0_to_s1_handle_offset_deg);
  READ(toilet_sm_s1_open_fail_diff_deg);
  READ(toilet_sm_s1_close_success_diff_deg);
  READ(toilet_sm_s1_to_s2_handle_offset_deg);
  READ(toilet_sm_s2_angle_persist_frames);
  READ(toilet_sm_s0_angle_persist_frames);
  READ(toilet_sm_in_touch_no_angle_timeout_s);
  READ(toilet_sm_s1_tcp_plane_dist_thresh_m);
#undef READ
  return true;
}

// Services that read their own parameters at their start.
template bool PerceptionApp::ReadOne<double>(const char*, double&, bool);
template bool PerceptionApp::ReadOne<int>(const char*, int&, bool);

}  // namespace nuvexia::perception
