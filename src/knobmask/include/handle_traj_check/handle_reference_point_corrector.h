// Moves a trajectory start point onto the toilet handle when its projection
// misses the handle mask: the nearest handle region (by centroid) is chosen, a
// target pixel well inside it is picked, the camera ray through that pixel is
// intersected with the plane fitted to the region's depth points, and the
// start point takes the intersection's x and y while keeping its own height.
//
// Conventions: K holds fx = K(0,0), cx = K(0,2), fy = K(1,1), cy = K(1,2); q, t
// are the camera pose in the arm base frame (base = q * camera + t); the mask
// is CV_8UC1, non-zero = handle; depth is CV_16UC1 in millimetres, of the
// mask's size. Points are base-frame metres, pixels (x = column, y = row).
#pragma once

#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core.hpp>

namespace nuvexia::perception::knobmask {

// One kept connected region of the handle mask.
struct HandleBlob {
  int label = 0;                                             // component label, 1 and up
  int area = 0;                                              // pixels
  cv::Point2d centroid;                                      // pixels
  double distance = 0.0;                                     // centroid to the start pixel, pixels
  Eigen::Vector3d plane_centroid = Eigen::Vector3d::Zero();  // set once its plane is fitted
  Eigen::Vector3d plane_normal = Eigen::Vector3d::UnitZ();   // unit, z >= 0, once fitted
  int plane_points = 0;
};

struct HandleCorrectionResult {
  bool corrected = false;  // the point was moved
  bool success = false;    // the start point is on the handle, already or after the move
  Eigen::Vector3d start_point = Eigen::Vector3d::Zero();
  Eigen::Vector3d corrected_point = Eigen::Vector3d::Zero();
  Eigen::Vector3d offset_xyz = Eigen::Vector3d::Zero();  // corrected - start; z always 0
  cv::Point2d pixel_before;                              // projected start pixel, unrounded
  cv::Point2d pixel_after;                               // target pixel
  int chosen_blob = -1;                                  // label, -1 when none
  std::vector<HandleBlob> blobs;                         // kept regions in label order
  std::string message;
};

// Regions of fewer pixels are noise and take no part.
inline constexpr int kMinHandleBlobArea = 30;

// Never throws for the documented failures: each returns success false with
// its message (and the members set up to that step).
HandleCorrectionResult correct(const Eigen::Vector3d& start_point, const cv::Mat& mask,
                               const cv::Mat& depth, const cv::Matx33d& K,
                               const Eigen::Quaterniond& q, const Eigen::Vector3d& t);

// Plane through the depth points (base frame) of the region's non-zero
// pixels; zero and not-a-number depths are skipped. count is always written;
// centroid and the unit normal (z >= 0) only on success. False for fewer than
// 3 points, a failed eigen decomposition or a degenerate normal.
bool FitHandlePlane(const cv::Mat& region, const cv::Mat& depth, const cv::Matx33d& K,
                    const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
                    Eigen::Vector3d& centroid, Eigen::Vector3d& normal, int& count);

// Pixel of the region (CV_8UC1, non-zero) a grasp should aim at: 70 % of the
// way from the region's mean pixel to its innermost pixel, snapped onto the
// region (first in row-major order among equals). False for an empty region.
bool HandleTargetPixel(const cv::Mat& region, cv::Point& target);

}  // namespace nuvexia::perception::knobmask
