// Compartment status engine: one task at a time, it holds the task's template
// clouds, the hinge of the moving part (lid or seat), a table of that part
// turned about its hinge, the mapping-time robot transforms and two aligners.
// It takes plain data only (PCL clouds, Eigen) and logs through the process
// logger; every failure is a false result plus a log line.
//
// Frames: the template frame is the arm-base frame of the robot during the
// task's mapping run; every template, hinge datum and plane is in it.
//
// Not thread-safe: calls on one engine must not overlap.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <pcl/kdtree/kdtree_flann.h>
#include <yaml-cpp/yaml.h>

#include "toilet_status_points/arm_model/arm_model.h"
#include "toilet_status_points/cloud_utils.h"
#include "toilet_status_points/hinge_evidence.h"
#include "toilet_status_points/hinge_geometry.h"
#include "toilet_status_points/other_part.h"
#include "toilet_status_points/plane_step.h"
#include "toilet_status_points/records.h"

// The registration classes are only named here; their definitions (and
// templates) are parsed by the units that use the aligners.
namespace pcl {
template <typename PointSource, typename PointTarget, typename Scalar>
class GeneralizedIterativeClosestPoint;
template <typename PointSource, typename PointTarget, typename Scalar>
class NormalDistributionsTransform;
}  // namespace pcl

namespace nuvexia::perception::toilet_status_points {

// The part's templates about the hinge, measured once when the task's
// templates are set up (from the folder or the cache).
struct PartTemplateGeometry {
  float spacing_m = 0.0f;  // typical distance between neighbouring flat-template points
  float reach_m = 0.0f;    // farthest flat-template point from the hinge axis
  float along_lo = 0.0f;   // the flat template's extent along the hinge
  float along_hi = 0.0f;
  // The state templates' own angles on the part's scale (hinge_geometry.h);
  // NaN when a template gives none.
  float flat_deg = std::numeric_limits<float>::quiet_NaN();
  float upright_deg = std::numeric_limits<float>::quiet_NaN();
  float other_spacing_m = 0.0f;  // the same for the other part's template (0: none)
  // The flat template's own hinge angles (radians from ref1) beyond the
  // near-point radius from the axis: how far a point on the part can stand
  // from the part's angle, by the part's shape.
  float shape_lo_rad = 0.0f;
  float shape_hi_rad = 0.0f;
};

// Why a task's angle range [min_angle_deg, max_angle_deg] cannot be used
// (not finite, reversed, or wider than a turn); empty when it can.
std::string AngleRangeProblem(const PlaneConstraint& pc);

// The arm collision model (InitUrdf, GetArmLinksInRootFrame, RemoveArm and
// their members) is part of the engine.
class ToiletStatusPoints : public ArmModel {
 public:
  using ArmLink = toilet_status_points::ArmLink;
  using CachedCollisionGeometry = toilet_status_points::CachedCollisionGeometry;
  using PointStatusPointsConfig = toilet_status_points::PointStatusPointsConfig;
  using HingeInfo = toilet_status_points::HingeInfo;
  using PlaneRect = toilet_status_points::PlaneRect;
  using ToiletStatus = toilet_status_points::ToiletStatus;
  using KdTree = pcl::KdTreeFLANN<pcl::PointXYZ>;
  using GicpAligner = pcl::GeneralizedIterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ, float>;
  using NdtAligner = pcl::NormalDistributionsTransform<pcl::PointXYZ, pcl::PointXYZ, float>;

  // Called by the cache writer after each file it has put into the new cache
  // folder (returning false abandons the save: injected failures), and with
  // "rename" once the new folder is in place.
  using CacheWriteObserver = std::function<bool(const std::string& step)>;

  // Out of line, so the registration objects are built and destroyed in one
  // translation unit instead of in every one that holds an engine.
  ToiletStatusPoints();
  ~ToiletStatusPoints();
  ToiletStatusPoints(const ToiletStatusPoints&) = delete;
  ToiletStatusPoints& operator=(const ToiletStatusPoints&) = delete;

  // Copies the configuration; always true. Touches nothing else.
  bool Init(const PointStatusPointsConfig& cfg);

  // Gives every member of the task state its fresh value (see the table of
  // members below); configuration, plane constraint and aligners stay.
  void ResetTemplateClouds();

  // Sets the engine up for `task` from the task folder, from its cache when a
  // valid one exists, else from the folder's files (then saving the cache).
  // On failure no task is left: task state reset, plane constraint invalid.
  bool SetCloudFolder(const std::string& folder, const std::string& task);

  // Drops the task: task state reset, plane constraint invalid.
  void ForgetTask();

  // Cache of a task inside its folder: folder/.precomp_cache/task.
  bool LoadPrecomputedCache(const std::string& folder, const std::string& task);
  bool SavePrecomputedCache(const std::string& folder, const std::string& task);

  // Reads hinge, up axis, angle range and handle point from the task
  // folder's toilet_pose_info.yaml files. YAML conversion errors after the
  // files were loaded pass out as YAML::Exception.
  bool LoadPlaneConstraintFromYaml(const std::string& folder, const std::string& task);

  // Targets both aligners at cur_cloud and sets their parameters.
  void ConfigureAlignerTarget();
  // Transform from the lidar frame now into the template frame, given the
  // pose of base_footprint in the map now. False (identity) without mapping
  // transforms.
  bool ComputePreTransform(const Eigen::Isometry3d& world_T_base, Eigen::Matrix4f& out) const;
  // Aligns `cloud` to cur_cloud; `out` maps the cloud onto the template.
  bool GetTransformation(CloudPtr cloud, Eigen::Matrix4f& out);
  // Widens [min_range, max_range] by the voxel-filtered lid and seat templates.
  bool CalcRange();

  // One measurement: `cloud` and `arm_links` are in the template frame as the
  // robot's poses put them, the cloud's sensor_origin_ holding the lidar's
  // position (zero: the cloud's own origin is the lidar's). The registration
  // correction carries both, the arm links included, and comes back in the
  // result. Not ok when a stage before the plane search fails. Otherwise:
  // kStatusPlaneFound with the plane's angle and rectangle; kStatusTooFewPoints
  // or kStatusNoPlane with the angle NaN; kStatusAtTemplate with the resting
  // angle when the part lies at or near one of its state templates.
  StatusStepResult MeasureStatus(CloudPtr cloud, const std::vector<ArmLink>& arm_links);

  // MeasureStatus in out-parameters: false when not ok (status, rect and
  // angle untouched); a found plane leaves `status` as the caller preset it,
  // no plane sets the angle NaN. Null rect/angle skipped.
  bool GetCompartmentStatus(CloudPtr cloud, const std::vector<ArmLink>& arm_links,
                            ToiletStatus& status, PlaneRect* rect, float* angle);

  // Crop to [min_range - 0.1, max_range + 0.1]; NaN coordinates pass. False
  // when fewer than 10 points are kept.
  bool PassThroughFilter(const Cloud& in, Cloud& out) const;
  // Drops every point with a current- or next-state template point within
  // near_point_radius. Always true.
  bool RemoveNearPoint(const Cloud& in, Cloud& out);
  // Keeps the points that, turned about the hinge to the flat or upright
  // angle, land on that part's template. False when none is kept.
  bool KeepPointsByAxisAngle(const Cloud& in, Cloud& out, Cloud* rotated) const;

  // The aligned input's points about the hinge (hinge_evidence.h): the
  // judgement of where the part rests, and of whether a surface is the
  // part's or the other part's.
  struct HingeSweep {
    bool ok = false;                         // false: no usable hinge data or task
    std::vector<HingePoint> points;          // the input about the hinge, without the arm
    std::vector<Eigen::Vector3f> positions;  // of `points`, template frame
    std::vector<HingePoint> foreign;         // of the points the static-scene removal left
    float outline_m = 0.0f;  // how far off the template a point is still on the part
  };
  // The aligned input near the part's hinge and the other part's, finite,
  // thinned and without `arm_links` (already carried into the template
  // frame): what one step judges both parts from. `input` is not aligned
  // yet: cached_transform carries it. Empty without a task.
  void SweepCloud(const Cloud& input, const std::vector<ArmLink>& arm_links, Cloud& swept) const;
  // Whether a step can be swept: a task with its alignment, its range and a
  // finite hinge.
  bool CanSweep() const;
  // `swept` about the part's hinge, with `foreign` the points that the
  // static-scene removal left, less those on the other part where it stands
  // now. With `near_angle_deg` only the points that can lie within the
  // near-point radius of the part's surface at that angle.
  HingeSweep SweepAboutHinge(const Cloud& swept, const Cloud& foreign,
                             float near_angle_deg = std::numeric_limits<float>::quiet_NaN()) const;
  // Angle at which the part rests, judged from `sweep` seen from `sensor`
  // (template frame): found, or (`shared`) where the part would stand
  // together with the other part, the lidar's noise telling the two apart
  // nowhere; neither when no angle is supported.
  HingeEvidence AngleFromTemplates(const HingeSweep& sweep, const Eigen::Vector3f& sensor) const;
  // Whose surface the points about the part's surface at `angle_deg` are,
  // the other part standing where other_now says (OwnerOf).
  // With `claim`, how the points there divide between the two parts.
  SurfaceOwner OwnerAtAngle(const HingeSweep& sweep, float angle_deg,
                            SurfaceClaim* claim = nullptr) const;
  // Where the other part stands, on its own scale, judged from `swept` seen
  // from `sensor`; NaN when it is found nowhere it can stand, or the task
  // knows no hinge of it.
  float MeasureOtherPart(const Cloud& swept, const Eigen::Vector3f& sensor) const;

  // MeasureStatus before RefuseWhatTheOtherPartShows; also the step's swept
  // points and the lidar's position (template frame).
  StatusStepResult MeasureParts(CloudPtr cloud, const std::vector<ArmLink>& arm_links, Cloud& swept,
                                Eigen::Vector3f& sensor);
  // Sets the step's `together`, `stands_out` and `left_start` from its
  // swept points against start_view, or adds them to it (KeepStartView).
  void CompareWithStartView(const Cloud& swept, const Eigen::Vector3f& sensor,
                            StatusStepResult& step);
  // Adds the swept points of a step that measured the other part to
  // start_view while it has fewer than its steps, when the part reads at
  // `part_deg` well away from the other part and where the view's first
  // step read it.
  void KeepStartView(const Cloud& swept, float part_deg);
  // Without the other part's template, drops from a step's result any angle
  // where the other part may stand: its points may be what was read.
  void RefuseWhatTheOtherPartShows(StatusStepResult& step) const;

  // Hinge data of the task; false (out untouched) while no plane constraint.
  bool GetHingeInfo(HingeInfo& out) const;
  // The angles the part can be read at: the task's range widened to the
  // state templates' own angles (OwnReadableRange) and, for a seat, to where
  // it can rest against the lid wherever the lid can stand (the lid's
  // search's top and the seat's thickness about its hinge); past its own
  // range only where it stands together with the lid.
  void ReadableRange(float& lo_deg, float& hi_deg) const;
  void OwnReadableRange(float& lo_deg, float& hi_deg) const;

  // Rebuilds the per-angle depth maps when the origin moved farther than
  // depth_map_origin_tolerance (or none were built). Needs the occlusion
  // check on and an angle table.
  void RefreshDepthMaps(const Eigen::Vector3f& origin);

  // Hinge-constrained plane of `cloud` seen from `origin`, with its signed
  // hinge angle, checked against the task's hinge and angle range.
  bool GetMaxPlane(const CloudConstPtr& cloud, const Eigen::Vector3f& origin,
                   PlaneStepResult& result) const;

  // Files of the task folder that the last set-up read, relative to it.
  const std::vector<std::string>& SourceFiles() const { return source_files_; }
  // Why the last set-up failed when a task file was refused (its ERROR line);
  // empty otherwise.
  const std::string& SetUpError() const { return setup_error_; }
  void SetCacheWriteObserver(CacheWriteObserver observer) { cache_observer_ = std::move(observer); }

  PointStatusPointsConfig config;

  // Task state: reset by ResetTemplateClouds, filled by set-up or cache.
  CloudPtr cur_cloud;      // compartment in the current state; registration target
  CloudPtr next_cloud;     // compartment in the next state
  CloudPtr cap_outside;    // lid template, lid closed
  CloudPtr circle_inside;  // seat template, seat raised
  CloudPtr pcd_part;       // never filled
  CloudPtr flat_part;      // moving part, flat state
  CloudPtr upright_part;   // moving part, upright state
  // The other part where it stands throughout the task (the raised lid for a
  // seat task, the lowered seat for a lid task), thinned; empty when the
  // task folder has no template of it.
  CloudPtr other_part;
  Eigen::Vector3f max_range;  // crop box
  Eigen::Vector3f min_range;
  std::string cur_name;
  std::string next_name;
  Eigen::Matrix4f cached_transform;  // all NaN: none
  std::shared_ptr<KdTree> cur_tree;
  std::shared_ptr<KdTree> next_tree;
  std::shared_ptr<KdTree> flat_tree;
  std::shared_ptr<KdTree> upright_tree;
  std::shared_ptr<KdTree> other_tree;
  std::vector<Eigen::Vector3f> other_normals;  // unit surface normal at each other_part point
  OtherPartHinge other_hinge;                  // its hinge and where it can stand
  // Where the other part stands in the step being measured; MeasureStatus
  // sets it where it finds it (a step that finds it nowhere keeps the last
  // place), a task set-up forgets it.
  OtherPartNow other_now;
  // What the lidar saw about the part's hinge on the task's first steps
  // that read the part at rest well away from the other part: the other
  // part alone, and the part where it lay. A task set-up forgets it.
  struct StartView {
    std::vector<HingePoint> points;  // swept, about the part's hinge
    int steps = 0;                   // steps they come from
    float part_deg = 0.0f;           // where the part read on those steps
  };
  StartView start_view;
  float flat_angle_rad = 0.0f;
  float upright_angle_rad = 0.0f;
  Eigen::Vector3f hinge_axis_point;
  Eigen::Vector3f hinge_axis_n;  // unit hinge direction
  Eigen::Vector3f axis_ref1;     // towards the flat part's centroid, across the axis
  Eigen::Vector3f axis_ref2;     // hinge_axis_n x axis_ref1
  float part_projected_area = 0.0f;
  Eigen::Vector3f handle_pt;
  bool handle_pt_valid = false;
  Eigen::Isometry3d map_T_footprint_mapping;
  Eigen::Isometry3d footprint_T_armbase;
  bool mapping_loc_loaded = false;
  std::string map_frame = "map";
  std::string footprint_frame = "base_footprint";
  AngleLut angle_lut;
  float lut_step_deg = 0.25f;
  float lut_start_deg = 0.0f;
  std::vector<DepthMap> depth_map_cache;
  std::vector<int32_t> depth_map_counts;
  Eigen::Vector3f depth_map_origin;
  float depth_map_origin_tolerance = 0.005f;

  PlaneConstraint plane_constraint;
  PartTemplateGeometry part_geometry;  // reset with the task state

 private:
  // Owns the two aligners below (one instance each for the engine's
  // lifetime), built and destroyed in toilet_status_points.cpp.
  struct Aligners;
  std::unique_ptr<Aligners> aligners_;

 public:
  GicpAligner& gicp_aligner;
  NdtAligner& ndt_aligner;

 private:
  // The task's hinge on the part's angle scale (hinge_geometry.h): axis_ref1
  // is the flat part's direction, at min_angle_deg.
  HingeFrame Hinge() const;

  // Registration (first call of a task), alignment, crop and thinning.
  bool AlignAndCrop(const CloudPtr& cloud, Cloud& cropped);
  // Static-scene removal, hinge filter and arm removal; `part` is left
  // empty when the hinge filter keeps nothing.
  bool IsolatePart(const Cloud& cropped, const std::vector<ArmLink>& links, Cloud& part);
  // Plane of the part seen from `origin` (template frame) into `step`; false
  // when none is found.
  bool FindPlane(const Cloud& arm_removed, const Eigen::Vector3f& origin, StatusStepResult& step,
                 std::vector<int>* inliers = nullptr);
  // FindPlane of the part's points, passing over (and leaving out of
  // `part`) planes where the other part may stand when the task folder
  // lacks its template.
  bool FindPartPlane(Cloud& part, const Eigen::Vector3f& origin, StatusStepResult& step);
  // A step without a plane: `code`, or kStatusAtTemplate with the resting
  // angle when the part rests at or near a state template.
  void NoPlane(const HingeSweep& sweep, const Eigen::Vector3f& sensor, ToiletStatus code,
               StatusStepResult& step) const;
  // A part's template about its hinge: the task's flat part, or the other
  // part's template.
  struct PartShape {
    HingeFrame hinge;
    const Cloud* tmpl = nullptr;
    const KdTree* tree = nullptr;
    float tmpl_rad = 0.0f;  // where the template lies, from ref1
    float reach_m = 0.0f;   // its extent about the hinge
    float along_lo = 0.0f;
    float along_hi = 0.0f;
    float outline_m = 0.0f;  // how far off the template a point is still on the part
  };
  PartShape Shape() const;
  PartShape OtherShape() const;
  // Whether `c` about the shape's hinge lies within its reach.
  bool WithinReach(const PartShape& shape, const HingeCoords& c) const;
  // Whether a point at `c` about the hinge can lie within the near-point
  // radius of the part's surface at `angle_deg`, away from the axis.
  bool CanBeNearSurface(const HingeCoords& c, float angle_deg) const;
  // `p` about the shape's hinge (hinge_evidence.h); false when it lies on
  // the axis or does not land within the near-point radius of the template.
  bool DescribeAboutHinge(const PartShape& shape, const pcl::PointXYZ& p, HingePoint& h) const;
  // Distance of `p` from the other part's surface where it stands now: along
  // the surface normal at its nearest template point, when `p` lies over the
  // template (within twice its point spacing); infinite otherwise.
  float OtherPartDistance(const Eigen::Vector3f& p) const;
  // Without the other part's template: the part's angles at which it may
  // stand together with the other part (its range, from half-way up for the
  // lid of a seat task, widened by the hinges' offset and the on-surface
  // distance), and whether `part_deg` lies there. False with the template.
  void UnmodelledOtherRange(float& lo_deg, float& hi_deg) const;
  bool MayStandWithUnmodelledOther(float part_deg) const;
  // OtherPartDistance of each sweep point, looked up on first use.
  std::function<float(size_t)> OtherDistanceOf(const HingeSweep& sweep) const;
  // A swept point about the other part's hinge, for the shape of its
  // candidates: within its reach and off its axis.
  struct OtherSweepPoint {
    Eigen::Vector3f position;
    float radius_m = 0.0f;
    float angle_deg = 0.0f;  // on its scale, a flat part through its hinge
    bool in_other = false;   // within its template's outline
    int in_part = -1;        // within the part's outline: 1, 0, or -1 not yet asked
  };
  // Whether the surface of the other part's candidate at `other_deg` (its
  // own scale) has the other part's shape rather than the task's part's:
  // little of it lies where only the part has a surface, and, for a part
  // with a surface of its own, min_points of it lie there.
  bool OtherPartShapeAt(std::vector<OtherSweepPoint>& points, float other_deg) const;
  // Fills other_hinge.has_own_surface once both parts' templates are measured.
  void MeasureOtherPartSurface();
  // Whether the part standing at `part_deg` stands together with the other
  // part where it stands now: its template turned there lies on the other
  // part's surface (within the on-surface distance) wherever it lies over
  // it, and over it for at least half of its extent.
  bool StandsTogether(float part_deg) const;
  // Leaves out of `points` those on the other part's surface where it
  // stands now (within the plane solver's inlier distance).
  void DropOtherPartPoints(Cloud& points) const;
  // Whether any of `points` lies within twice the near-point radius of the
  // other part's surface: a plane of those points may be the other part's.
  bool NearOtherPart(const Cloud& points) const;
  // Search tree, normals, spacing, hinge frame and range of the other part,
  // once its template and pose information are in place.
  void PrepareOtherPart(bool lid_task);
  // Reads the other part's template and pose information (optional: a
  // WARN without them).
  void ReadOtherPart(const std::string& folder, const std::string& task);
  // Whether the segment from `origin` to `point` passes through the shape's
  // part standing at `angle_deg`, within its outline.
  bool RayCrossesPart(const PartShape& shape, const Eigen::Vector3f& origin,
                      const Eigen::Vector3f& point, float angle_deg) const;
  // Fills part_geometry from flat_part, upright_part and the hinge.
  void MeasurePartTemplates();
  // WARN when the templates' own angles and the task folder's disagree.
  void WarnOnTemplateAngles(const std::string& task) const;
  // Refuses (ERROR, SetUpError) a range that AngleRangeProblem rejects.
  bool AcceptAngleRange(const std::string& task);
  bool BuildTaskFromFolder(const std::string& folder, const std::string& task);
  bool ReadTemplates(const std::string& folder);
  bool ReadParts(const std::string& folder, const std::string& task);
  bool BuildHingeGeometry();
  void BuildAngleLut();
  bool ReadMappingPoses(const std::string& folder);
  bool ReadTemplateCloud(const std::string& folder, const std::string& rel,
                         const char* error_format, Cloud& out);
  bool WriteCacheFiles(const std::string& folder, const std::string& task, const std::string& dir);
  YAML::Node ScalarsToYaml(const std::string& folder, const std::string& task) const;
  std::string CacheStaleness(const std::string& folder, const YAML::Node& doc) const;
  bool ReadCachedScalars(const YAML::Node& doc);

  std::vector<std::string> source_files_;  // relative to the task folder
  std::string pose_info_back_path_;        // files the last plane constraint came from
  std::string pose_info_front_path_;
  std::string setup_error_;  // see SetUpError()
  CacheWriteObserver cache_observer_;
};

// Relative path of each template file, shared with other readers of the
// task folder.
extern const char* const kPcdDir;             // "pcd"
extern const char* const kMappingCloudName;   // "toilet_mapping_loc.pcd"
extern const char* const kCapOutsidePath;     // "pcd/close/task_capoutside.pcd"
extern const char* const kCapInsidePath;      // "pcd/cover_open/task_capinside.pcd"
extern const char* const kCircleOutsidePath;  // "pcd/cover_open/task_circleoutside.pcd"
extern const char* const kCircleInsidePath;   // "pcd/open/task_circleinside.pcd"

// Whether `tree` holds a point within `radius` of `p`; false for an empty
// tree and for a non-finite `p` (the search must never see one).
bool HasTemplatePointWithin(const ToiletStatusPoints::KdTree& tree, const pcl::PointXYZ& p,
                            double radius);

// The point of `tree` nearest `p`: its index and squared distance; false for
// an empty tree and for a non-finite `p`.
bool NearestTemplatePoint(const ToiletStatusPoints::KdTree& tree, const pcl::PointXYZ& p,
                          int& index, float& sq_dist);

// Arm links carried by `t`: poses and shape origins; shapes shared.
std::vector<ArmLink> TransformArmLinks(const std::vector<ArmLink>& links,
                                       const Eigen::Isometry3d& t);

// Reads a robot-pose JSON file ("position" x y z, "orientation" w x y z,
// normalised). False, pose unchanged, when it cannot be opened or parsed.
bool LoadPoseJson(const std::string& path, Eigen::Isometry3d& pose);

// folder/.precomp_cache/task
std::string PrecompCacheDir(const std::string& folder, const std::string& task);

}  // namespace nuvexia::perception::toilet_status_points
