// Background tasks that record the localiser's inputs and results: files in
// the request's record folder and entries of the shared record document.
#pragma once

#include <yaml-cpp/yaml.h>

#include <opencv2/core.hpp>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "dedode/localiser_config.h"

namespace nuvexia::perception::dedode {

// {frame id: {k: 9 values row by row, d: distortion values}} for every camera.
YAML::Node CameraDocument(const std::map<std::string, CameraInfoData>& cameras);

// Writes the camera document to `path`; touches no shared state.
void RecordCameraInfo(YAML::Node camera_document, std::string path);

// One frame's inputs, owned by its task (the images are deep copies).
struct ImageRecord {
  cv::Mat depth;
  cv::Mat color;
  std::array<float, 16> transformation{};  // initial pose, row by row
  std::string depth_path, color_path, transformation_path;
  std::string frame_id;
};

// Depth as PNG (level 9), colour as JPEG (quality 100), the pose as YAML;
// then, under `mutex`, <frame>_depth, <frame>_color (Base64 of the encoded
// bytes) and <frame>_transformation into the record document.
void RecordImage(ImageRecord record, std::shared_ptr<YAML::Node> document, std::mutex* mutex);

// One localised frame's result.
struct LocResultRecord {
  std::string path;
  std::array<float, 3> translation{};
  std::array<float, 4> rotation{};  // w, x, y, z
  float image_error = 0, cloud_error = 0, plane_error = 0;
  bool use_init_loc = false;
  std::string frame_id;
};

// The result document {camera_pose, score, use_init_loc} to its file, then
// under `mutex` as <frame>_res of the record document.
void RecordLocResult(LocResultRecord record, std::shared_ptr<YAML::Node> document,
                     std::mutex* mutex);

}  // namespace nuvexia::perception::dedode
