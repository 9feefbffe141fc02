// Task-guided hinge axis and grasp pose: reference poses chosen by fine class
// or task, angle clipping, hinge line from two reference planes and rotation
// of a grasp pose about the hinge.
#pragma once

#include <string>
#include <utility>

#include <Eigen/Core>

#include "segmentation/geometry/part_records.h"

namespace nuvexia::perception::segmentation {

// "open_lid"/"close_lid" match major class 0, "open_seat"/"close_seat" class 1.
bool IsTaskMatchingClass(const std::string& task, int class_id);
// Reference pose of a fine class (0 lid_front .. 3 seat_back); throws
// std::runtime_error for any other id.
ToiletPartPoseInfo GetToiletPartPoseInfo(int fine_class_id, const ToiletInfo& info);
// Reference pose a task moves the part to; throws std::runtime_error for an
// unknown task.
ToiletPartPoseInfo GetGraspPointFromTask(const std::string& task, const ToiletInfo& info);
// (front, back) opening angles of the task's part; throws std::runtime_error
// when the task names neither "lid" nor "seat".
std::pair<double, double> GetFrontBackAnglesFromTask(const std::string& task,
                                                     const ToiletInfo& info);
double ClipAngleBetweenFrontBack(double angle, double front, double back);
double GetOptimizedAngleFromTask(const std::string& task, const ToiletInfo& info, double angle);

// Hinge axis points: before's axis points projected onto the line where the
// planes of the two poses meet; unchanged when the planes are parallel.
std::pair<Eigen::Vector3d, Eigen::Vector3d> ProjectBeforeAxisToRotationAxis(
    const ToiletPartPoseInfo& before, const ToiletPartPoseInfo& reference);
// Point on both planes and on the plane through the origin normal to direction.
Eigen::Vector3d ComputeLinePoint(const Eigen::Vector3d& point_a, const Eigen::Vector3d& normal_a,
                                 const Eigen::Vector3d& point_b, const Eigen::Vector3d& normal_b,
                                 const Eigen::Vector3d& direction);
// Rotates a point and a direction by angle degrees (right-handed) about the
// line from axis_a to axis_b; the direction comes back unit length.
std::pair<Eigen::Vector3d, Eigen::Vector3d> calculateTransformedPose(
    const Eigen::Vector3d& point, const Eigen::Vector3d& direction, const Eigen::Vector3d& axis_a,
    const Eigen::Vector3d& axis_b, double angle);

}  // namespace nuvexia::perception::segmentation
