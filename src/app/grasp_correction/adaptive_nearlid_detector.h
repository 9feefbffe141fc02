// The close-range detector (Nearlid of libflexlid) behind the grasp
// correction service's detector port.
#pragma once

#include <memory>
#include <string>

#include <sensor_msgs/msg/camera_info.hpp>

#include "adaptive_correction.h"
#include "ai_engine/ai_engine.h"

namespace nuvexia::perception {

// A Nearlid initialised with the engine configuration, the post-process file
// and the colour camera (its one camera, key "color"), exporting its masks and
// point groups. Null when the detector refuses the model (its own ERROR is
// logged); what Nearlid::Init raises (a broken configuration) passes on.
std::shared_ptr<AdaptiveDetector> CreateNearlidDetector(
    const nuvexia::alg::common::AIEngineConfig& engine, const std::string& post_process_path,
    const sensor_msgs::msg::CameraInfo& color_camera);

}  // namespace nuvexia::perception
