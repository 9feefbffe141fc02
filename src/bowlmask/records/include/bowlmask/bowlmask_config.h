// Configuration record of the toilet segmentation detector and the task
// names of its namespace.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <Eigen/Core>

#include "ai_engine/ai_engine.h"
#include "segmentation/detector_camera.h"

namespace nuvexia::perception::bowlmask {

using segmentation::DetectorCamera;

struct BowlmaskConfig {
  nuvexia::alg::common::AIEngineConfig engine_config;
  std::string post_process_config_path;
  // One entry per model batch image, used in key order.
  std::map<std::string, DetectorCamera> camera_infos;
  std::unordered_map<int, int> merged_classes;                // fine class -> major class
  std::unordered_map<int, std::string> class_names;           // class id -> name
  std::unordered_set<int> ignore_classes;                     // left out of the major-class step
  std::unordered_map<int, int> fine_class_sign_map;           // fine class -> normal sign
  std::unordered_map<std::string, float> grasp_point_offset;  // task -> metres

  // Loads the class tables from the post-process YAML file at path. Errors of
  // the YAML library (missing file, parse error, bad conversion) propagate.
  // A file without a "class" map is refused with std::invalid_argument: the
  // detector indexes its per-label lists by this table, so it cannot be empty.
  void LoadConfigFromYaml(const std::string& path);
};

// Task words of the task-guided path.
extern const std::string KOpenLid;
extern const std::string KCloseLid;
extern const std::string KOpenSeat;
extern const std::string KCloseSeat;

}  // namespace nuvexia::perception::bowlmask
