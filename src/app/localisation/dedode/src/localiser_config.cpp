#include <yaml-cpp/yaml.h>

#include "dedode/dedode_inference.h"
#include "dedode/file_paths.h"
#include "engine_config_reader.h"
#include "logger/logger.h"
#include "utils/credential_mask.h"

namespace nuvexia::perception::dedode {
namespace {

template <class T>
void Read(const YAML::Node& doc, const char* key, T& member) {
  member = doc[key].as<T>();
}

bool ReadEngineFiles(const YAML::Node& doc, const std::string& config_dir,
                     DedodeInferenceConfig& config) {
  for (auto [key, target] : {std::pair{"detect_config_path", &config.detect_config},
                             std::pair{"match_config_path", &config.match_config},
                             std::pair{"description_config_path", &config.description_config}}) {
    const std::string path = JoinPath(config_dir, doc[key].as<std::string>());
    if (!ReadAiEngineConfigFile(path, *target)) {
      LOG_ERROR("read %s failed", path.c_str());
      return false;
    }
  }
  return true;
}

// The value keys in file order. Throws the YAML error of the first key that
// is missing or does not convert.
void ReadValues(const YAML::Node& doc, DedodeInferenceConfig& c) {
  Read(doc, "cloud_interp", c.cloud_interp);
  Read(doc, "depth_scale", c.depth_scale);
  Read(doc, "max_depth", c.max_depth);
  Read(doc, "min_depth", c.min_depth);
  Read(doc, "max_kp_num", c.max_kp_num);
  Read(doc, "max_pose_opt_it", c.max_pose_opt_it);
  Read(doc, "min_pose_tolerance", c.min_pose_tolerance);
  Read(doc, "error_ratio", c.error_ratio);
  Read(doc, "min_distance", c.min_distance);
  Read(doc, "pre_match_voxel_size", c.pre_match_voxel_size);
  Read(doc, "pre_match_score_threshold", c.pre_match_score_threshold);
  Read(doc, "points_pairs_scale", c.points_pairs_scale);
  Read(doc, "cloud_scale", c.cloud_scale);
  Read(doc, "plan_scale", c.plan_scale);
  Read(doc, "pre_match_image_error_threshold", c.pre_match_image_error_threshold);
  Read(doc, "toilet_data_path", c.toilet_data_path);
  Read(doc, "max_opt_time_second", c.max_opt_time_second);
  Read(doc, "verbose", c.verbose);
  Read(doc, "save_path_base", c.save_path_base);
  Read(doc, "dual_softmax_threshold", c.dual_softmax_threshold);
  Read(doc, "dual_softmax_inv_temp", c.dual_softmax_inv_temp);
  Read(doc, "use_gpu_match", c.use_gpu_match);
  Read(doc, "opt_thread_num", c.opt_thread_num);
  Read(doc, "image_match_pairs_threshold", c.image_match_pairs_threshold);
  Read(doc, "record_input", c.record_input);
  Read(doc, "record_path_base", c.record_path_base);
  Read(doc, "image_points_pair_distance_threshold", c.image_points_pair_distance_threshold);
}

}  // namespace

bool DedodeLoc::ReadConfig(const std::string& path, const std::string& config_dir,
                           DedodeInferenceConfig& config) {
  try {
    const YAML::Node doc = YAML::LoadFile(path);
    if (!ReadEngineFiles(doc, config_dir, config)) return false;
    ReadValues(doc, config);
  } catch (const YAML::Exception& e) {
    LOG_ERROR("read %s failed, msg is %s", utils::MaskCredentials(path).c_str(),
              utils::MaskCredentials(e.what()).c_str());
    return false;
  }
  // The camera cloud is sampled with this pixel stride: below 1 it would never advance.
  if (config.cloud_interp < 1) {
    LOG_ERROR("read %s failed, msg is cloud_interp must be at least 1, got %d",
              utils::MaskCredentials(path).c_str(), config.cloud_interp);
    return false;
  }
  return true;
}

}  // namespace nuvexia::perception::dedode
