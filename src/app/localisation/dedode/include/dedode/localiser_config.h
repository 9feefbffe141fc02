// Configuration record of the learned-keypoint localiser and its camera record.
#pragma once

#include <opencv2/core.hpp>

#include <map>
#include <string>
#include <vector>

#include "ai_engine/ai_engine.h"

namespace nuvexia::perception::dedode {

// Intrinsics of one colour camera frame.
struct CameraInfoData {
  cv::Mat K;             // 3x3, CV_32F, row by row
  std::vector<float> D;  // distortion coefficients, as many as the camera gives
};

// Every member the localiser YAML fills, with the defaults used before it is
// read. Lengths in metres, times in seconds.
struct DedodeInferenceConfig {
  nuvexia::alg::common::AIEngineConfig detect_config;
  nuvexia::alg::common::AIEngineConfig match_config;
  nuvexia::alg::common::AIEngineConfig description_config;
  std::map<std::string, CameraInfoData> camera_infos;  // by colour camera frame id
  int cloud_interp = 0;  // pixel stride of the sampled camera cloud; the reader insists on >= 1
  float depth_scale = 0.001f;
  float max_depth = 2.0f;
  float min_depth = 0.1f;
  std::string toilet_data_path = "/home/quorvane/toilet_data";
  int max_kp_num = 1000;
  int max_pose_opt_it = 1000;
  float min_pose_tolerance = 1e-6f;
  float error_ratio = 0.7f;
  float min_distance = 0.1f;
  float pre_match_voxel_size = 0.01f;
  float pre_match_score_threshold = 0.01f;
  float points_pairs_scale = 0.5f;
  float cloud_scale = 0.25f;
  float plan_scale = 0.25f;
  float pre_match_image_error_threshold = 0.01f;
  float max_opt_time_second = 2.0f;
  bool verbose = false;
  std::string save_path;  // run time: folder of the current debug dumps
  std::string save_path_base;
  float dual_softmax_threshold = 0.01f;
  // Descriptors are scaled to unit length before matching, so a similarity
  // scale of 2 keeps even a perfect pair below the threshold once a few dozen
  // keypoints compete: 20 lets true pairs stand out.
  float dual_softmax_inv_temp = 20.0f;
  bool use_gpu_match = false;
  int opt_thread_num = 8;
  int image_match_pairs_threshold = 30;
  bool record_input = false;
  std::string record_path_base = "/home/user/save_tmp/record";
  std::string record_path;  // run time: record folder of the current request
  float image_points_pair_distance_threshold = 0.1f;
};

}  // namespace nuvexia::perception::dedode
