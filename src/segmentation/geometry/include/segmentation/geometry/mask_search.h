// Checks base-frame points against a part's segmentation mask and slides a
// grasp point along the hinge axis onto the mask.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core.hpp>

namespace nuvexia::perception::segmentation {

// Result of projecting a point onto a label's mask.
enum MaskStatus : int {
  kOnMask = 0,        // inside the image, on a non-zero mask pixel
  kOffMask = 1,       // inside the image, on a zero pixel
  kOutsideImage = 2,  // in front of the camera, outside the image
  kBehindCamera = 3,  // camera-frame z <= 0
  kNoMask = 4,        // no mask for the label
};

using LabelMasks = std::map<int, cv::Mat>;

// Pixel (u, v) of a base point; (-1, -1) when it is not in front of the camera.
Eigen::Vector2d ProjectPointToImage(const Eigen::Vector3d& point, const Eigen::Quaterniond& q,
                                    const Eigen::Vector3d& t, const cv::Matx33d& K);
// Status of a base point against masks[label]; writes the pixel for codes 0, 1.
int CheckPointMaskStatus(const Eigen::Vector3d& point, int label, const cv::Matx33d& K,
                         const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
                         const LabelMasks& masks, Eigen::Vector2d* pixel = nullptr);
// CheckPointMaskStatus with a log line per status.
int ProjectAndCheckPoint(const Eigen::Vector3d& point, int label, const cv::Matx33d& K,
                         const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
                         const LabelMasks& masks, Eigen::Vector2d* pixel = nullptr);

// point + distance along the unit axis direction (axis_a towards axis_b).
Eigen::Vector3d MoveGraspPointAlongAxis(const Eigen::Vector3d& point, const Eigen::Vector3d& axis_a,
                                        const Eigen::Vector3d& axis_b, double distance);
// (left, right) distance to the mask edge along the axis in whole steps; NaN
// on a side that stays on the mask for all max_steps steps.
std::pair<double, double> MeasureMaskEdgeDistance(const Eigen::Vector3d& point,
                                                  const Eigen::Vector3d& axis_a,
                                                  const Eigen::Vector3d& axis_b, int label,
                                                  const cv::Matx33d& K, const Eigen::Quaterniond& q,
                                                  const Eigen::Vector3d& t, const LabelMasks& masks,
                                                  double step, int max_steps);
// Signed distance along the axis to the nearest on-mask candidate (0, -1, +1,
// -2, ... steps); NaN when none is found or a candidate leaves the image.
double OptimizeGraspPointInMask(const Eigen::Vector3d& point, const Eigen::Vector3d& axis_a,
                                const Eigen::Vector3d& axis_b, int label, const cv::Matx33d& K,
                                const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
                                const LabelMasks& masks, double step, int max_steps);
// Lateral shift from the two edge distances; empty when neither edge exists.
std::optional<double> ComputeAdjustedGraspDistance(double left, double right,
                                                   const std::string& task);

}  // namespace nuvexia::perception::segmentation
