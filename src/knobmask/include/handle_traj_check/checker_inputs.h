// Readers of the checker's input files. Each failure writes one line to err
// (naming the file or the reason) and returns false; none throws.
#pragma once

#include <ostream>
#include <string>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "ai_engine/ai_engine.h"

namespace nuvexia::perception::knobmask {

// Rotations of a smaller norm carry no direction and are refused.
inline constexpr double kMinRotationNorm = 1e-6;

// camera_info.yaml: `k` (exactly 9 numbers, row by row), `width`, `height`.
struct CameraInfoFile {
  cv::Matx33d K;
  int width = 0;
  int height = 0;
};

// "k must be 9 elems" for a `k` of another length; "read <path> failed: ..."
// for a missing or malformed file, a missing key or a value of the wrong type.
bool ReadCameraInfoFile(const std::string& path, CameraInfoFile& info, std::ostream& err);

// tf_base_to_camera.yaml: `translation` [x, y, z] (metres) and `rotation`
// [w, x, y, z], the camera pose in the arm base frame. The rotation is
// normalised. "bad tf" for lists of other lengths or a rotation of norm below
// kMinRotationNorm; "read <path> failed: ..." for a missing or malformed file.
bool ReadBaseToCameraTf(const std::string& path, Eigen::Quaterniond& q, Eigen::Vector3d& t,
                        std::ostream& err);

// Engine configuration YAML with all eleven keys required (model_path,
// input_len, output_len, rk_want_float_flag, framework, input_shape,
// output_shape, input_format, output_format, input_type, output_type).
// "read engine yaml failed: <error>" on any failure.
bool ReadEngineYaml(const std::string& path, nuvexia::alg::common::AIEngineConfig& config,
                    std::ostream& err);

}  // namespace nuvexia::perception::knobmask
