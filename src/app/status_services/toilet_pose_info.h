// Per-compartment reference geometry: the "toilet_pose_info.yaml" copies of a
// compartment merged into one ToiletInfo, the arm base location of a request,
// and the carry of the geometry from the world frame into the arm base frame.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <yaml-cpp/yaml.h>

#include "bowlmask/bowlmask_data.h"

namespace nuvexia::perception {

using bowlmask_data::ToiletInfo;
using bowlmask_data::ToiletPartPoseInfo;
using bowlmask_data::ToiletPoseInfo;

// (message, ok): the message is empty on success and the reason otherwise.
using LoadResult = std::pair<std::string, bool>;

// Sub-folders of a compartment that may hold a copy of the pose information,
// in merge order (a later copy replaces whole sections of an earlier one).
inline const std::vector<std::string> kPoseInfoFolders = {
    "cover_open", "all_open", "all_close", "pcd/open", "pcd/close", "pcd/cover_open"};
inline const std::string kPoseInfoFileName = "toilet_pose_info.yaml";

// Elements 0, 1, 2 of a sequence as doubles. Raises the YAML library's error
// on a missing or non-numeric element; further elements are ignored.
Eigen::Vector3d ReadVector3d(const YAML::Node& node);

// Reads one part section. On failure `err` is "Error reading pose: " + the
// error text; fields read before the error are already stored.
bool LoadOnePose(const YAML::Node& node, ToiletPartPoseInfo& pose, std::string& err);
// Reads the `toilet_pose` section, same failure form as LoadOnePose.
bool LoadToiletPose(const YAML::Node& node, ToiletPoseInfo& pose, std::string& err);

// Merges the top-level keys of the existing files among `paths` into a new
// `merged` document, later files replacing whole keys. True when at least one
// file was loaded; a missing file is skipped, an unreadable one is logged and
// skipped. A file-system error other than absence (a link loop, a folder that
// may not be entered) stops the merge with false and, when `query_error` is
// given, its text there.
bool MergeYamlFilesFromPaths(const std::vector<std::filesystem::path>& paths, YAML::Node& merged,
                             std::string* query_error = nullptr);

// Fills the five sections of `info` from the copies in the compartment folder
// of `toilet_id` under `root` (one rule for every service, see
// compartment/compartment_folder.h). An id that is refused or names no folder
// gives ("Toilet ID folder does not exist: " + id, false) and one WARN line
// saying why; nothing outside the root is opened. Never throws. `valid` is
// not touched; sections before a failing one may already be written.
LoadResult LoadToiletPoseInfo(const std::string& root, const std::string& toilet_id,
                              ToiletInfo& info);

// Reads the arm base location in the world (p_world = q * p_base + t) from the
// request keys `translation` (3 numbers) and `rotation` (w, x, y, z). The
// rotation is normalised; a norm below 1e-6 (or not finite) is refused, and so
// is a translation that is not finite. An
// element that is not a number raises the YAML library's conversion error.
LoadResult LoadLocationFromYaml(const YAML::Node& request, Eigen::Vector3d& t,
                                Eigen::Quaterniond& q);

// Carries every pose of `in` from the world frame into the arm base frame
// given by (t, q): positions become q^-1 (p - t), directions q^-1 d; opening
// angles are copied. `out.valid` becomes true. A zero quaternion leaves
// vectors unrotated.
void TransformToArmBaseLink(const ToiletInfo& in, const Eigen::Vector3d& t,
                            const Eigen::Quaterniond& q, ToiletInfo& out);

}  // namespace nuvexia::perception
