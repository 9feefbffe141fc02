// Local part frames, 2-D oriented boxes with grasp points, the signed opening
// angle and a PLY writer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

namespace nuvexia::perception::segmentation {

// Minimum-area rectangle of a part's 2-D points. Corners 0 and 1 span the
// short side through the corner with the largest x (larger y first), corners
// 2 and 3 the opposite short side (larger y first).
struct OrientedBoundingBox {
  Eigen::Vector2d center = Eigen::Vector2d::Zero();
  Eigen::Vector2d size = Eigen::Vector2d::Zero();
  double angle_rad = 0.0;
  std::vector<Eigen::Vector2d> corners;
};

}  // namespace nuvexia::perception::segmentation

namespace nuvexia::perception::segmentation {

// Local-to-base transform: z along the normal, y the hint's in-plane part,
// x = y × z, origin at origin. Degenerate input gives zero axes.
Eigen::Matrix4d BuildLocalFrame(const Eigen::Vector3d& normal, const Eigen::Vector3d& y_hint,
                                const Eigen::Vector3d& origin);
// The local plane point (x, y, 0) in base coordinates.
Eigen::Vector3d TransformLocalToGlobal(const Eigen::Matrix4d& frame, const Eigen::Vector2d& point);
Eigen::Vector3d TransformLocal2DPointToGlobal3D(const Eigen::Vector2d& point,
                                                const Eigen::Matrix4d& frame);
// Base points to local (x, y); the local z is dropped.
std::vector<Eigen::Vector2d> ProjectToLocalXY(const std::vector<Eigen::Vector3d>& points,
                                              const Eigen::Matrix4d& frame);

OrientedBoundingBox FitOrientedBoundingBox(const std::vector<Eigen::Vector2d>& points);

// A grasp point offset from the far short side towards the near one, slid
// sideways until at least min_points input points lie within radius of it.
// Empty when no candidate is supported or the box lacks its four corners.
std::optional<Eigen::Vector2d> FindGraspPointFromOBB(const std::vector<Eigen::Vector2d>& points,
                                                     const OrientedBoundingBox& box, double offset,
                                                     double radius, int min_points, int max_steps,
                                                     double step);

// Opening angle of a plane normal against up, negative when the normal points
// against in.
double ComputeSignedDeg(const Eigen::Vector3d& normal, const Eigen::Vector3d& up,
                        const Eigen::Vector3d& in);

// ASCII PLY with x, y, z float properties. A file that cannot be opened is
// reported in a WARN line.
void SavePointCloudAsPLY(const std::string& path, const std::vector<Eigen::Vector3d>& points);

}  // namespace nuvexia::perception::segmentation
