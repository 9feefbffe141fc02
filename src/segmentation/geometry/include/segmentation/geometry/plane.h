// Plane fits and the per-major-class plane step of the toilet detector.
#pragma once

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <Eigen/Core>

#include "segmentation/geometry/part_records.h"

namespace nuvexia::perception::segmentation {

// One major class (0 lid, 1 seat) that yielded a plane.
struct MajorClassResult {
  int32_t major_id = 0;
  int32_t fine_id = 0;                  // fine class whose points were used
  std::vector<Eigen::Vector3d> points;  // cropped points, base frame
  double pitch_deg = 0.0;
  Eigen::Vector3d normal = Eigen::Vector3d::Zero();    // oriented unit normal
  Eigen::Vector3d centroid = Eigen::Vector3d::Zero();  // mean of points, frame origin
  Eigen::Matrix4d local_frame = Eigen::Matrix4d::Identity();
};

// Unit normal of a RANSAC plane (0.01 m threshold, 50 iterations). Returns the
// zero vector when no plane model is found (fewer than three points, all
// points on a line).
Eigen::Vector3d EstimatePlaneNormalRANSAC(const std::vector<Eigen::Vector3d>& points);

// Least-squares plane normal by SVD; every point weighs the same. Fewer than
// three points, or a non-finite coordinate, give the zero vector.
Eigen::Vector3d EstimateFixedPlaneNormal(const std::vector<Eigen::Vector3d>& points);

// Orients a normal by the reference axes (the detector's up and inward
// directions): within 45 degrees of up it faces up, steeper normals face
// along the in axis. Not normalised.
Eigen::Vector3d AdjustNormalDirection(const Eigen::Vector3d& normal, const Eigen::Vector3d& up,
                                      const Eigen::Vector3d& in);

// Angle between the normal and the base frame's +z, degrees in [0, 180].
double ComputePitchDeg(const Eigen::Vector3d& normal);

// Groups fine-class point lists (list i = label i) into major classes through
// merged_classes, keeps each major class's best-populated fine class, removes
// outliers (voxel grid, largest cluster, box crop) and fits a plane whose
// normal is oriented by the reference axes up and in.
// Major classes are produced in ascending id order; equal candidate counts go
// to the smaller fine class id. A major class whose points do not support a
// cluster or a plane is dropped.
std::vector<MajorClassResult> ExtractMajorClassPlanes(
    const std::vector<std::vector<LabeledPointCloud>>& point_lists,
    const std::unordered_map<int, int>& merged_classes,
    const std::unordered_set<int>& ignore_classes, const Eigen::Vector3d& up,
    const Eigen::Vector3d& in);

}  // namespace nuvexia::perception::segmentation
