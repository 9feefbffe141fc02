// Configuration record of the close-range detector and the constants of its
// namespace.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <Eigen/Core>

#include "ai_engine/ai_engine.h"
#include "segmentation/detector_camera.h"

namespace nuvexia::perception::nearlid {

using segmentation::DetectorCamera;

// The layout of the toilet detector's configuration record.
struct NearlidConfig {
  nuvexia::alg::common::AIEngineConfig engine_config;
  std::string post_process_config_path;
  // One entry per model batch image, used in key order (the correction
  // service keys its camera "color").
  std::map<std::string, DetectorCamera> camera_infos;
  std::unordered_map<int, int> merged_classes;                // fine class -> major class
  std::unordered_map<int, std::string> class_names;           // class id -> name; sizes point_lists
  std::unordered_set<int> ignore_classes;                     // left out of the major-class step
  std::unordered_map<int, int> fine_class_sign_map;           // fine class -> normal sign
  std::unordered_map<std::string, float> grasp_point_offset;  // task -> metres
  bool reserved_flag = false;                                 // read by nothing
  std::string reserved_text;                                  // read by nothing

  // Fills the class tables from the post-process YAML at path: `class`,
  // `ignore_classes` and `merged_classes` replace their tables (a missing key
  // leaves them empty), `fine_class_sign_map` and `grasp_point_offset` add to
  // theirs. Errors of the YAML library (missing file, syntax, a value of the
  // wrong kind) propagate.
  void LoadConfigFromYaml(const std::string& path);
};

extern const std::string KOpenLid;
extern const std::string KCloseLid;
extern const std::string KOpenSeat;
extern const std::string KCloseSeat;

// This library's reference axes, overwritten by every Nearlid::DoInference
// from its first ToiletInfo; the major-class step orients normals by them.
// Process-wide: calls into this library must not overlap.
extern Eigen::Vector3d kUpAxis;  // (0, 0, 1) until the first inference
extern Eigen::Vector3d kInAxis;  // (-1, 0, 0) until the first inference

}  // namespace nuvexia::perception::nearlid
