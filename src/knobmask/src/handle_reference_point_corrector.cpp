#include "handle_traj_check/handle_reference_point_corrector.h"

#include <cmath>
#include <limits>

#include <Eigen/Eigenvalues>
#include <opencv2/imgproc.hpp>

#include "handle_traj_check/trajectory_check.h"
#include "logger/logger.h"

namespace nuvexia::perception::knobmask {

namespace {

constexpr double kTargetWeight = 0.7;  // share of the innermost pixel in the target

const char* const kBadMask = "把手 mask 为空或格式非 CV_8U";
const char* const kNoDepth = "深度图为空，无法拟合把手平面";
const char* const kBadDepth = "深度图格式非 CV_16U 或尺寸与把手 mask 不一致";
const char* const kNoBlob = "把手 mask 内无有效连通域(可能全是噪点或未检出把手)";
const char* const kNoPlane = "选中把手 blob 的有效深度点不足，无法拟合平面";
const char* const kNoPixel = "选中把手 blob 内无有效像素，无法修正";
const char* const kNoHit = "反投影射线与把手平面近平行，相交失败";
const char* const kAlreadyIn = "起始点投影已在把手 mask 内，无需修正";
const char* const kMoved = "已将起始点修正到最近把手 mask 内部(靠近质心，锁定 Z)";

HandleCorrectionResult& Fail(HandleCorrectionResult& result, const char* message) {
  result.message = message;
  LOG_WARN_FMT("把手参考点修正失败: {}", result.message);
  return result;
}

// Kept regions (kMinHandleBlobArea pixels and more) with their distance to
// the start pixel; labels holds the component label of every pixel.
std::vector<HandleBlob> FindBlobs(const cv::Mat& mask, const cv::Point2d& start, cv::Mat& labels) {
  cv::Mat binary;
  cv::threshold(mask, binary, 0, 255, cv::THRESH_BINARY);
  cv::Mat stats;
  cv::Mat centroids;
  const int count = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S);
  std::vector<HandleBlob> blobs;
  for (int label = 1; label < count; ++label) {
    const int area = stats.at<int>(label, cv::CC_STAT_AREA);
    if (area < kMinHandleBlobArea) continue;
    HandleBlob blob;
    blob.label = label;
    blob.area = area;
    blob.centroid = cv::Point2d(centroids.at<double>(label, 0), centroids.at<double>(label, 1));
    blob.distance = std::hypot(blob.centroid.x - start.x, blob.centroid.y - start.y);
    blobs.push_back(blob);
  }
  return blobs;
}

// Index of the nearest blob; the lowest label wins a tie. -1 for none.
int NearestBlob(const std::vector<HandleBlob>& blobs) {
  int best = -1;
  double best_distance = std::numeric_limits<double>::max();
  for (size_t i = 0; i < blobs.size(); ++i) {
    if (blobs[i].distance < best_distance) {
      best_distance = blobs[i].distance;
      best = static_cast<int>(i);
    }
  }
  return best;
}

void TakePlane(HandleBlob& blob, const Eigen::Vector3d& centroid, const Eigen::Vector3d& normal,
               int count) {
  blob.plane_centroid = centroid;
  blob.plane_normal = normal;
  blob.plane_points = count;
}

// Parameter s of the hit of the ray o + s * d with the plane (c, n); false
// when the ray is (nearly) parallel to it or the hit is not in front.
bool IntersectRay(const Eigen::Vector3d& o, const Eigen::Vector3d& d, const Eigen::Vector3d& c,
                  Eigen::Vector3d n, Eigen::Vector3d& hit) {
  if (n.squaredNorm() > 0.0) n /= n.norm();
  const double denominator = n.dot(d);
  if (std::abs(denominator) < 1e-9) return false;
  const double s = (c - o).dot(n) / denominator;
  if (s <= 0.0) return false;
  hit = o + s * d;
  return true;
}

}  // namespace

bool HandleTargetPixel(const cv::Mat& region, cv::Point& target) {
  std::vector<cv::Point> pixels;
  cv::findNonZero(region, pixels);  // row-major order
  if (pixels.empty()) return false;
  double sum_x = 0.0;
  double sum_y = 0.0;
  for (const auto& p : pixels) {
    sum_x += p.x;
    sum_y += p.y;
  }
  const cv::Point2d mean(sum_x / pixels.size(), sum_y / pixels.size());
  cv::Mat distance;
  cv::distanceTransform(region, distance, cv::DIST_L2, cv::DIST_MASK_3, CV_32F);
  double max_value = 0.0;
  cv::Point innermost;
  cv::minMaxLoc(distance, nullptr, &max_value, nullptr, &innermost);
  if (!(max_value > 0.0)) innermost = cv::Point(cvRound(mean.x), cvRound(mean.y));
  const double w = 1.0 - kTargetWeight;
  const cv::Point2d aim(w * mean.x + kTargetWeight * innermost.x,
                        w * mean.y + kTargetWeight * innermost.y);
  double best = std::numeric_limits<double>::max();
  for (const auto& p : pixels) {
    const double dx = p.x - aim.x;
    const double dy = p.y - aim.y;
    const double d2 = dx * dx + dy * dy;
    if (d2 < best) {
      best = d2;
      target = p;
    }
  }
  return true;
}

bool FitHandlePlane(const cv::Mat& region, const cv::Mat& depth, const cv::Matx33d& K,
                    const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
                    Eigen::Vector3d& centroid, Eigen::Vector3d& normal, int& count) {
  std::vector<Eigen::Vector3d> points;
  points.reserve(4096);
  count = 0;
  if (region.rows < 1) return false;
  const double fx = K(0, 0), fy = K(1, 1), cx = K(0, 2), cy = K(1, 2);
  for (int i = 0; i < region.rows; ++i) {
    const auto* mask_row = region.ptr<uint8_t>(i);
    const auto* depth_row = depth.ptr<uint16_t>(i);
    for (int j = 0; j < region.cols; ++j) {
      if (mask_row[j] == 0) continue;
      const double z = depth_row[j] / 1000.0;
      if (!(z > 0.0)) continue;
      points.push_back(q * Eigen::Vector3d((j - cx) * z / fx, (i - cy) * z / fy, z) + t);
    }
  }
  count = static_cast<int>(points.size());
  if (count < 3) return false;
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  for (const auto& p : points) mean += p;
  mean /= count;
  Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
  for (const auto& p : points) covariance += (p - mean) * (p - mean).transpose();
  covariance /= count;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(covariance);
  if (solver.info() != Eigen::Success) return false;
  Eigen::Vector3d n = solver.eigenvectors().col(0);  // smallest eigenvalue first
  if (n.norm() < 1e-9) return false;
  n /= n.norm();
  if (n.z() < 0.0) n = -n;
  centroid = mean;
  normal = n;
  return true;
}

HandleCorrectionResult correct(const Eigen::Vector3d& start_point, const cv::Mat& mask,
                               const cv::Mat& depth, const cv::Matx33d& K,
                               const Eigen::Quaterniond& q, const Eigen::Vector3d& t) {
  HandleCorrectionResult result;
  result.start_point = start_point;
  result.corrected_point = start_point;
  if (mask.empty() || mask.type() != CV_8UC1) return Fail(result, kBadMask);
  if (depth.empty()) return Fail(result, kNoDepth);
  // The plane fit reads depth at the mask's pixels.
  if (depth.type() != CV_16UC1 || depth.size() != mask.size()) return Fail(result, kBadDepth);

  const ProjectionValidationResult projection = validate_and_project(start_point, mask, K, q, t);
  result.pixel_before = cv::Point2d(projection.pixel.x(), projection.pixel.y());

  cv::Mat labels;
  result.blobs = FindBlobs(mask, result.pixel_before, labels);
  const int nearest = NearestBlob(result.blobs);
  if (nearest < 0) return Fail(result, kNoBlob);
  HandleBlob& chosen = result.blobs[nearest];
  result.chosen_blob = chosen.label;
  const cv::Mat region = labels == result.chosen_blob;

  Eigen::Vector3d centroid;
  Eigen::Vector3d normal;
  int count = 0;
  if (projection.in_bounds && projection.in_mask) {
    result.success = true;
    result.pixel_after = result.pixel_before;
    if (FitHandlePlane(region, depth, K, q, t, centroid, normal, count)) {
      TakePlane(chosen, centroid, normal, count);
    }
    result.message = kAlreadyIn;
    LOG_INFO_FMT("把手参考点修正: {}", result.message);
    return result;
  }
  if (!FitHandlePlane(region, depth, K, q, t, centroid, normal, count)) {
    return Fail(result, kNoPlane);
  }
  TakePlane(chosen, centroid, normal, count);

  cv::Point target;
  if (!HandleTargetPixel(region, target)) return Fail(result, kNoPixel);
  result.pixel_after = cv::Point2d(target.x, target.y);

  const Eigen::Vector3d ray_camera((target.x - K(0, 2)) / K(0, 0), (target.y - K(1, 2)) / K(1, 1),
                                   1.0);
  Eigen::Vector3d hit;
  if (!IntersectRay(t, q * ray_camera, centroid, normal, hit)) return Fail(result, kNoHit);

  result.corrected_point = Eigen::Vector3d(hit.x(), hit.y(), start_point.z());
  result.offset_xyz = Eigen::Vector3d(hit.x() - start_point.x(), hit.y() - start_point.y(), 0.0);
  result.corrected = true;
  result.success = true;
  result.message = kMoved;
  LOG_INFO_FMT("把手参考点修正成功: blob={}, offset=[{:.4f}, {:.4f}, {:.4f}] |水平|={:.4f}m",
               result.chosen_blob, result.offset_xyz.x(), result.offset_xyz.y(),
               result.offset_xyz.z(), std::hypot(result.offset_xyz.x(), result.offset_xyz.y()));
  return result;
}

}  // namespace nuvexia::perception::knobmask
