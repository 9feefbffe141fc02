// Records shared by the compartment status engine and its callers.
// Units: metres; degrees unless a name ends in _rad.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace nuvexia::perception::toilet_status_points {

// Engine configuration; the service overwrites most fields from its parameters.
struct PointStatusPointsConfig {
  float voxel_leaf_size = 0.05f;
  float near_point_radius = 0.05f;
  int32_t min_points = 10;
  float angle_tolerance_rad = 0.17453292f;  // carried only
  std::string registration_method = "ndt";  // "ndt" in any letter case, else GICP
  bool save_debug = true;
  std::string save_path = "/home/user/ws/dorrin/toilet_status_cloud";
  float min_plane_area_ratio = 0.4f;
  bool occlusion_check_enable = true;  // also decides whether the angle table is built
  float occlusion_invalid_ratio = 0.3f;
  float occlusion_depth_margin_m = 0.02f;
  float occlusion_az_res_deg = 0.5f;
  float occlusion_el_res_deg = 0.5f;
  float occlusion_min_range_m = 0.05f;
  float occlusion_max_range_m = 8.0f;
  float angle_lut_step_deg = 0.25f;
  Eigen::Isometry3d lidar_in_footprint = Eigen::Isometry3d::Identity();
};

// Hinge data handed to the service.
struct HingeInfo {
  Eigen::Vector3f hinge_axis_point = Eigen::Vector3f::Zero();
  Eigen::Vector3f hinge_axis_n = Eigen::Vector3f::Zero();
  Eigen::Vector3f axis_ref1 = Eigen::Vector3f::Zero();  // angle 0 of the TCP angle
  Eigen::Vector3f axis_ref2 = Eigen::Vector3f::Zero();  // hinge_axis_n x axis_ref1
  float min_angle_deg = 0.0f;
  float max_angle_deg = 90.0f;
  Eigen::Vector3f handle_pt = Eigen::Vector3f::Zero();  // with the part at min_angle_deg
  bool handle_pt_valid = false;
  // Where the part can stand and still be read: [min_angle_deg,
  // max_angle_deg] widened to the state templates' own angles (equal to it
  // when the task folder and its templates agree).
  float readable_min_deg = 0.0f;
  float readable_max_deg = 90.0f;
};

// The fitted plane as a rectangle aligned with the hinge (template frame).
struct PlaneRect {
  Eigen::Vector3f center = Eigen::Vector3f::Zero();
  Eigen::Vector3f u = Eigen::Vector3f::Zero();  // along the hinge
  Eigen::Vector3f v = Eigen::Vector3f::Zero();  // in the plane, across the hinge
  float half_u = 0.0f;
  float half_v = 0.0f;
  bool valid = false;
};

// Status code of one status step (the numbers are those the step has always
// carried).
using ToiletStatus = int32_t;
inline constexpr ToiletStatus kStatusPlaneFound = 0;    // the part's plane was fitted
inline constexpr ToiletStatus kStatusTooFewPoints = 1;  // too few points of the part left
inline constexpr ToiletStatus kStatusNoPlane = 2;       // points left, no acceptable plane
inline constexpr ToiletStatus kStatusAtTemplate = 3;    // the part rests at a state template

// What one status step measured.
struct StatusStepResult {
  bool ok = false;  // false: a stage before the plane search failed
  ToiletStatus status = kStatusNoPlane;
  // This step's own angle (degrees): the fitted plane's, or the resting angle
  // at a state template; NaN when the step measured the part nowhere.
  float measured_deg = std::numeric_limits<float>::quiet_NaN();
  // No reading, but the points stand where the part would stand together
  // with the other part, the lidar's noise telling the two apart nowhere:
  // the part's angle there (degrees); NaN otherwise. Evidence of the part
  // only for a caller that tracked the part arriving there.
  float shared_deg = std::numeric_limits<float>::quiet_NaN();
  // With shared_deg: the points there favour the part, or split evenly
  // between it and the other part; false when the other part explains them
  // better beyond chance (the other part alone, the part gone unseen).
  bool shared_own_support = false;
  // The reading (measured_deg, else shared_deg) lies where the part stands
  // together with the other part: their surfaces within the on-surface
  // distance all along.
  bool together = false;
  // With `together`, against what the lidar saw at the task's start, the
  // part at rest well away from the other part (view_shift.h): the points
  // about the part's surface there stand in front of the other part as it
  // stood alone, beyond chance; the points where the part lay then no
  // longer lie where they lay, beyond chance (the part has gone from
  // there). Evidence the other part alone, the part back where it lay,
  // cannot give. Both false where the task never saw the part apart.
  bool stands_out = false;
  bool left_start = false;
  // Where the other part stands on its own scale (degrees, from the up axis);
  // NaN when it was not measured and is taken where it was mapped.
  float other_deg = std::numeric_limits<float>::quiet_NaN();
  PlaneRect rect;  // valid only with a plane whose points span an area
  // The registration correction the step applied to the cloud and the arm
  // links (template frame to template frame); NaN when none was found.
  Eigen::Matrix4f correction = Eigen::Matrix4f::Constant(std::numeric_limits<float>::quiet_NaN());
};

// Hinge axis, up axis and angle limits read from the task folder's pose
// information (template frame).
struct PlaneConstraint {
  bool valid = false;  // true only after a complete load
  Eigen::Vector3f axis_left = Eigen::Vector3f::Zero();
  Eigen::Vector3f axis_right = Eigen::Vector3f::Zero();
  Eigen::Vector3f up_axis = Eigen::Vector3f::UnitZ();  // as stored, not normalised
  float open_angle_deg = std::numeric_limits<float>::quiet_NaN();
  float axis_plane_max_dist = 0.05f;
  float min_angle_deg = -10.0f;
  float max_angle_deg = 100.0f;
};

}  // namespace nuvexia::perception::toilet_status_points
