// Record folders, engine buffer dumps and transform files.
#pragma once

#include <yaml-cpp/yaml.h>

#include <Eigen/Geometry>
#include <string>

#include "ai_engine/ai_engine.h"

namespace nuvexia::perception::dedode {

// Makes a new folder under `base` (parents included) named after the local
// time, "%Y-%m-%d_%H-%M-%S"; when that name is taken, "_1", "_2", ... are
// appended until a name is free. Every successful call makes a folder of its
// own: true and `folder` set to its path. False and `folder` untouched when
// none could be made (the reason goes to the process logger).
bool CreateTimeFolder(const std::string& base, std::string& folder);

// Writes the buffer's bytes to `path` (created or truncated); failures are
// reported through perror.
void WriteBuffToFile(const nuvexia::alg::common::AIBuff& buff, const char* path);

// A frame id as part of a file name: every "/" becomes "_", so a frame never
// leads into a subfolder.
std::string FrameForFileName(std::string frame);

// Name of one transform: child + "_to_" + frame. File names replace every "/"
// of a frame by "_"; keys inside documents keep the frames unchanged.
std::string TransformKey(const std::string& frame_id, const std::string& child_frame_id);
std::string TransformFileName(const std::string& frame_id, const std::string& child_frame_id);

// {frame_id, child_frame_id, translation [x,y,z], rotation [w,x,y,z]} in this order.
YAML::Node TransformNode(const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
                         const std::string& frame_id, const std::string& child_frame_id);

// Sets root[<child>_to_<frame>_tf] to the transform map (replacing an entry of that key).
void AddTransformToYaml(const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
                        const std::string& frame_id, const std::string& child_frame_id,
                        YAML::Node& root);

// Writes <folder>/<child>_to_<frame>_tf.yaml whole (temporary file, then
// rename). False, with an ERROR line naming the file, when it cannot be written.
bool SaveTransformYaml(const std::string& folder, const Eigen::Quaterniond& q,
                       const Eigen::Vector3d& t, const std::string& frame_id,
                       const std::string& child_frame_id);

}  // namespace nuvexia::perception::dedode
