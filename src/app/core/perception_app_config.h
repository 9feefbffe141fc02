// Every setting of the perception node, with its built-in default. One member
// per ROS parameter, named like the parameter.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ai_engine/ai_engine.h"

namespace nuvexia::perception {

// Workspace prefix from which the default configuration directory is built.
inline const std::string kWorkspacePrefix = "/root/ws/tmp/";

struct PerceptionAppConfig {
  std::string config_dir = kWorkspacePrefix + "install/perception/share/perception/config/";
  std::string aruco_loc_service_name = "/aruco_loc_service";
  std::string main_color_frame_id = "/usb_cam_left/image_raw/compressed";
  double main_color_search_tolerance = 0.1;
  int color_camera_data_search_queue_size = 200;
  float camera_time_offset = 0.0f;
  std::vector<std::string> camera_topics = {"/usb_cam_front/image_raw/compressed",
                                            "/usb_cam_rear/image_raw/compressed",
                                            "/usb_cam_left/image_raw/compressed"};
  std::vector<std::string> depth_camera_topics;
  std::string twist_topic;
  std::string main_depth_topic;
  std::string base_frame = "base_link";
  std::string camera_tool_link_frame = "arm_camera_tool_link";
  std::string aruco_world_frame = "aruco_world";
  std::string aruco_detection_config_path = "xx.yaml";
  bool is_show_rviz = true;
  // task mode -> (worker-thread name -> YAML file)
  std::map<int, std::map<std::string, std::string>> task_mode_thread_yamls;
  std::string camera_info_suffix = "depth/camera_info";
  std::string imu_euler_topic = "/euler_angles";
  bool camera_time_local = false;
  bool is_im_encode_compress = false;
  bool time_statistics_enable = false;
  double sensor_freq_threshold = 5.0;
  int sensor_timestamp_cache_size = 20;
  double error_code_pub_interval = 10.0;
  std::string loc_url = "xxxx";
  std::string loc_service_name;
  std::string dirty_detection_url = "xxxx";
  std::string dirty_detection_service_name = "xxxx";
  bool is_read_camera_info_from_topic = false;
  std::string loc_color_camera_topic = "xxx";
  std::string loc_depth_camera_topic = "xxx";
  std::string dedode_inference_config_path = "dedode_inference_config.yaml";
  float loc_image_error_threshold = 0.003f;
  float loc_cloud_error_threshold = 0.003f;
  float loc_plane_error_threshold = 0.003f;
  std::string toilet_status_service_name;
  nuvexia::alg::common::AIEngineConfig bowlmask_engine_config;
  std::string post_process_bowlmask_config_path;
  std::string ai_engine_bowlmask_config_path;
  std::string toilet_status_color_camera_topic = "xxx";
  std::string toilet_status_depth_camera_topic = "xxx";
  std::string toilet_info_root_path;
  std::string record_toilet_detection_path_base;
  bool record_toilet_detection = true;
  bool use_toilet_seg = true;
  std::string toilet_status_close_service_name;
  bool use_toilet_seg_close = true;
  bool use_toilet_seg_adaptive = false;
  std::string adaptive_pos_error_service_name = "/robot/arm_pos_error_correct";
  std::string adaptive_world_frame = "map";
  std::string adaptive_script_path =
      "/opt/ros/humble/share/quorvane_arm_perception/script_perception/"
      "generate_adaptive_nohandle_grasps.py";
  bool adaptive_save_raw_data = true;
  bool adaptive_save_visualization = true;
  bool adaptive_dry_run = true;
  nuvexia::alg::common::AIEngineConfig nearlid_engine_config;
  std::string ai_engine_nearlid_config_path;
  std::string post_process_nearlid_config_path;
  bool use_dedode_loc = true;
  std::string workflow_path;
  double time_diff_from_loc_camera = 0.5;
  std::string loc_res_topic = "/loc_res";
  std::string dirty_status_service_name;
  nuvexia::alg::common::AIEngineConfig grimemap_engine_config;
  std::string post_process_grimemap_config_path;
  std::string ai_engine_grimemap_config_path;
  std::string dirty_status_color_camera_topic = "xxx";
  std::string dirty_status_depth_camera_topic = "xxx";
  std::string record_dirty_detection_path_base;
  bool record_dirty_detection = true;
  bool use_dirty_seg = true;
  // Limits of the request image decode worker, per picture (read at the dirt
  // service's start).
  double request_image_decode_cpu_s = 1.0;
  int request_image_decode_memory_mib = 200;
  double request_image_decode_wall_s = 10.0;

  // Compartment status service.
  std::string point_cloud_topic = "/lidar_points";
  std::string joint_states_topic = "/joint_states";
  std::string toilet_status_points_cloud_service_name = "/toilet_status_points";
  std::string urdf_path =
      "/opt/ros/humble/share/quorvane_arm_description/urdf/QRM2-K610-B7N5D2P/"
      "QRM2-K610-B7N5D2P_arm_default.urdf";
  std::string tool_stl_path =
      "/opt/ros/humble/share/quorvane_arm_description/meshes/tool_default/"
      "tool_suck_in_inflated.STL";
  double arm_cloud_remove_dist_thresh = 0.08;
  double arm_cloud_tf_tolerance_sec = 0.5;
  double arm_cloud_tf_inflate_dist = 0.03;
  std::string toilet_status_points_registration_method = "gicp";
  bool toilet_status_points_save_debug = true;
  std::string toilet_status_points_save_path = "/home/user/ws/dorrin/toilet_status_cloud";
  bool toilet_status_points_record_input = true;
  std::string toilet_status_points_record_path_base =
      "/data/samba_data/dorrin/toilet_status_record";
  std::vector<double> lidar_in_footprint_xyz = {0.275, 0.12, 0.968};
  std::vector<double> lidar_in_footprint_wxyz = {0.5, -0.5, 0.5, -0.5};
  std::vector<double> end_to_flange_T = {0.8660254, 0.0, -0.5,      -0.09953, 0.0, 1.0, 0.0, -0.069,
                                         0.5,       0.0, 0.8660254, 0.25337,  0.0, 0.0, 0.0, 1.0};
  std::string arm_flange_link_name = "link6";
  double toilet_angle_kf_process_accel_noise_deg_s2 = 25.0;
  double toilet_angle_kf_measure_noise_deg = 3.0;
  double toilet_angle_kf_min_dt_s = 0.005;
  double toilet_angle_kf_max_dt_s = 0.3;
  double toilet_angle_kf_stable_duration_s = 1.0;
  double toilet_angle_kf_died_duration_s = 1.0;
  double toilet_angle_kf_mahal_threshold = 3.0;
  double toilet_hook_near_dist_thresh_m = 0.2;
  double toilet_hook_angle_margin_deg = 10.0;
  double toilet_min_plane_area_ratio = 0.4;
  bool toilet_plane_angle_occlusion_check_enable = true;
  double toilet_plane_angle_occlusion_invalid_ratio = 0.3;
  double toilet_plane_angle_occlusion_depth_margin_m = 0.02;
  double toilet_plane_angle_occlusion_az_res_deg = 0.5;
  double toilet_plane_angle_occlusion_el_res_deg = 0.5;
  double toilet_plane_angle_occlusion_min_range_m = 0.05;
  double toilet_plane_angle_occlusion_max_range_m = 8.0;
  double toilet_angle_lut_step_deg = 0.25;
  double toilet_angle_obvious_speed_deg_s = 35.0;
  double toilet_angle_speed_deviation_deg_s = 20.0;
  double toilet_sm_s0_open_fail_margin_deg = 5.0;
  double toilet_sm_s0_to_s1_handle_offset_deg = 10.0;
  double toilet_sm_s1_open_fail_diff_deg = 20.0;
  double toilet_sm_s1_close_success_diff_deg = -20.0;
  double toilet_sm_s1_to_s2_handle_offset_deg = 10.0;
  int toilet_sm_s0_angle_persist_frames = 3;
  int toilet_sm_s2_angle_persist_frames = 3;
  double toilet_sm_in_touch_no_angle_timeout_s = 3.0;
  double toilet_sm_s1_tcp_plane_dist_thresh_m = 0.1;
};

// Declared default of the run-time task mode parameter.
inline constexpr int kDefaultTaskMode = 0;

}  // namespace nuvexia::perception
