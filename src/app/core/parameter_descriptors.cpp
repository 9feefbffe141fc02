#include "parameter_descriptors.h"

#include <map>
#include <string_view>

namespace nuvexia::perception {
namespace {

// One line per parameter, as `ros2 param describe` shows it.
const std::map<std::string_view, const char*>& Descriptions() {
  static const std::map<std::string_view, const char*> table = {
      // Application core.
      {"main_color_search_tolerance", "search tolerance of the main colour image"},
      {"color_camera_data_search_queue_size", "size of the colour camera data search queue"},
      {"time_statistics_enable", "switch of time statistics"},
      {"camera_time_offset", "camera time offset"},
      {"camera_topics", "colour camera topics; each holds /color/, replaced by /depth/ for depth"},
      {"main_depth_topic", "main depth topic"},
      {"depth_camera_topics", "depth camera topics (default: derived from camera_topics)"},
      {"twist_topic", "velocity topic"},
      {"base_frame", "arm base frame of the transform look-ups"},
      {"is_show_rviz", "visualisation switch"},
      {"main_color_frame_id", "frame id of the main colour camera"},
      {"is_im_encode_compress", "image compression switch"},
      {"camera_info_suffix", "camera information topic suffix"},
      {"sensor_freq_threshold", "sensor frequency threshold"},
      {"sensor_timestamp_cache_size", "size of the sensor time-stamp cache"},
      {"error_code_pub_interval", "interval of error code publication"},
      {"imu_euler_topic", "IMU Euler angle topic"},
      {"aruco_detection_config_path", "ArUco marker configuration file, in the config folder"},
      {"camera_tool_link_frame", "camera tool frame of the transform look-ups"},
      {"aruco_world_frame", "child frame of the localisation's static transform"},
      {"camera_time_local", "switch of local camera time"},
      {"loc_url", "localisation URL"},
      {"loc_service_name", "name of the localisation service"},
      {"dirty_detection_url", "dirt detection URL"},
      {"dirty_detection_service_name", "dirt detection service name"},
      {"is_read_camera_info_from_topic", "read the camera information at start"},
      {"loc_color_camera_topic", "colour topic of the localisation service"},
      {"loc_depth_camera_topic", "depth topic of the localisation service"},
      {"toilet_status_service_name", "name of the toilet status service"},
      {"toilet_status_close_service_name", "name of the close service"},
      {"use_toilet_seg_close", "start the close service"},
      {"use_toilet_seg_adaptive", "start the grasp correction service"},
      {"adaptive_pos_error_service_name", "name of the grasp correction service"},
      {"adaptive_world_frame", "world frame of the grasp correction's ready message"},
      {"adaptive_script_path", "grasp script of the grasp correction service"},
      {"adaptive_save_raw_data", "grasp correction: write the raw record"},
      {"adaptive_save_visualization", "grasp correction: write the visualisation record"},
      {"adaptive_dry_run", "grasp correction: answer zero offsets"},
      {"ai_engine_nearlid_config_path", "engine file of the close-range detector, in config"},
      {"post_process_nearlid_config_path", "post-process file of the close-range detector"},
      {"toilet_status_color_camera_topic", "colour topic of the status, close and correction"},
      {"toilet_status_depth_camera_topic", "depth topic of the status, close and correction"},
      {"toilet_info_root_path", "root folder of the per-compartment files"},
      {"ai_engine_bowlmask_config_path", "engine file of the toilet segmentation, in config"},
      {"post_process_bowlmask_config_path", "post-process file of the toilet segmentation"},
      {"record_toilet_detection_path_base", "root folder of the toilet detection records"},
      {"record_toilet_detection", "write toilet detection records"},
      {"use_toilet_seg", "start the toilet status service"},
      {"use_dedode_loc", "start the localisation service"},
      {"time_diff_from_loc_camera", "localisation: largest age of the colour image, seconds"},
      {"loc_res_topic", "topic of the localisation results"},
      {"dirty_status_service_name", "name of the dirt status service"},
      {"dirty_status_color_camera_topic", "colour topic of the dirt status service"},
      {"dirty_status_depth_camera_topic", "depth topic of the dirt status service"},
      {"ai_engine_grimemap_config_path", "engine file of the dirt detector, in config"},
      {"post_process_grimemap_config_path", "post-process file of the dirt detector"},
      {"record_dirty_detection_path_base", "root folder of the dirt detection records"},
      {"record_dirty_detection", "write dirt detection records"},
      {"use_dirty_seg", "start the dirt status service"},
      {"dedode_inference_config_path", "localiser configuration file, in the config folder"},
      {"loc_cloud_error_threshold", "localisation: largest accepted cloud error"},
      {"loc_image_error_threshold", "localisation: largest accepted image error"},
      {"loc_plane_error_threshold", "localisation: largest accepted plane error"},
      {"workflow_path", "workflow file of the flow trace, in the config folder"},
      {"urdf_path", "arm description (URDF) of the compartment status service"},
      {"request_image_decode_cpu_s", "CPU seconds of the request image decoder per picture"},
      {"request_image_decode_memory_mib", "memory of the request image decoder per picture, MiB"},
      {"request_image_decode_wall_s", "wall time after which a picture's decode is stopped, s"},
      // Compartment status service.
      {"toilet_status_points_cloud_service_name", "name of the compartment status service"},
      {"point_cloud_topic", "lidar point cloud topic"},
      {"joint_states_topic", "arm joint state topic"},
      {"tool_stl_path", "tool mesh removed from the lidar cloud with the arm"},
      {"arm_cloud_remove_dist_thresh", "distance of arm points removed from the cloud, m"},
      {"arm_cloud_tf_tolerance_sec", "time-out of each step's transform look-up, seconds"},
      {"arm_cloud_tf_inflate_dist", "added to arm_cloud_remove_dist_thresh, m"},
      {"toilet_status_points_registration_method", "registration method: ndt or gicp"},
      {"toilet_status_points_save_debug", "write the engine's debug clouds"},
      {"toilet_status_points_save_path", "folder of the engine's debug clouds"},
      {"toilet_status_points_record_input", "record the inputs of every status step"},
      {"toilet_status_points_record_path_base", "base folder of the input records"},
      {"lidar_in_footprint_xyz", "lidar position x, y, z in base_footprint, m"},
      {"lidar_in_footprint_wxyz", "lidar orientation in base_footprint, quaternion w, x, y, z"},
      {"end_to_flange_T", "4x4 transform of the tool end in the flange frame, row by row"},
      {"arm_flange_link_name", "arm link whose pose and end_to_flange_T give the tool point"},
      {"toilet_angle_kf_process_accel_noise_deg_s2", "angle tracker: acceleration noise, deg/s2"},
      {"toilet_angle_kf_measure_noise_deg", "angle tracker: measurement noise, degrees"},
      {"toilet_angle_kf_min_dt_s", "angle tracker: minimum time step, seconds"},
      {"toilet_angle_kf_max_dt_s", "angle tracker: maximum time step, seconds"},
      {"toilet_angle_kf_stable_duration_s", "angle tracker: run of readings for STABLE, s"},
      {"toilet_angle_kf_died_duration_s", "angle tracker: time without readings for DIED, s"},
      {"toilet_angle_kf_mahal_threshold", "angle tracker: Mahalanobis gate"},
      {"toilet_hook_near_dist_thresh_m", "near distance of the hook to the handle, m"},
      {"toilet_hook_angle_margin_deg", "angle margin of the hook near the handle, degrees"},
      {"toilet_min_plane_area_ratio", "minimum area ratio of an accepted plane"},
      {"toilet_plane_angle_occlusion_check_enable", "check plane angles for occlusion"},
      {"toilet_plane_angle_occlusion_invalid_ratio",
       "occlusion: largest share of a part behind the scanned surface"},
      {"toilet_plane_angle_occlusion_depth_margin_m", "occlusion: depth margin, m"},
      {"toilet_plane_angle_occlusion_az_res_deg", "occlusion depth map: azimuth step, degrees"},
      {"toilet_plane_angle_occlusion_el_res_deg", "occlusion depth map: elevation step, degrees"},
      {"toilet_plane_angle_occlusion_min_range_m", "occlusion depth map: minimum range, m"},
      {"toilet_plane_angle_occlusion_max_range_m", "occlusion depth map: maximum range, m"},
      {"toilet_angle_lut_step_deg", "step of the hinge angle table, degrees"},
      {"toilet_angle_obvious_speed_deg_s", "read and logged only, deg/s"},
      {"toilet_angle_speed_deviation_deg_s", "read and logged only, deg/s"},
      {"toilet_sm_s0_open_fail_margin_deg", "read and logged only, degrees"},
      {"toilet_sm_s0_to_s1_handle_offset_deg", "read and logged only, degrees"},
      {"toilet_sm_s1_open_fail_diff_deg",
       "open, in contact: failure threshold on TCP minus part angle, deg"},
      {"toilet_sm_s1_close_success_diff_deg",
       "close, in contact: completion threshold on TCP minus part angle, deg"},
      {"toilet_sm_s1_to_s2_handle_offset_deg", "read and logged only, degrees"},
      {"toilet_sm_s2_angle_persist_frames", "steps for a verdict after the arm lets go"},
      {"toilet_sm_s0_angle_persist_frames", "steps for the verdict before contact"},
      {"toilet_sm_in_touch_no_angle_timeout_s",
       "in contact without a tracked angle: failure after, seconds"},
      {"toilet_sm_s1_tcp_plane_dist_thresh_m",
       "in contact: no verdict while the TCP is this near the plane, m (0: off)"},
  };
  return table;
}

}  // namespace

rcl_interfaces::msg::ParameterDescriptor AppParameterDescriptor(const std::string& name) {
  rcl_interfaces::msg::ParameterDescriptor d;
  if (name == "task_mode") {
    d.description = "task mode; a change reloads the worker configurations of that mode";
    rcl_interfaces::msg::IntegerRange range;
    range.from_value = kTaskModeMin;
    range.to_value = kTaskModeMax;
    range.step = 1;
    d.integer_range.push_back(range);
    return d;
  }
  d.read_only = true;
  const auto it = Descriptions().find(name);
  if (it != Descriptions().end()) d.description = it->second;
  return d;
}

}  // namespace nuvexia::perception
