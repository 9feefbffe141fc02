#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "buff_view.h"
#include "dedode/dedode_inference.h"
#include "logger/logger.h"

namespace nuvexia::perception::dedode {
namespace {

// One match whose indices and keypoint pixel are inside their buffers and the
// depth image.
struct MatchPixel {
  cv::Point2f pixel;
  int32_t map_index;
};

// Keypoint pixels of the first n matches; matches whose indices or pixels
// fall outside the buffers or the depth image are left out.
std::vector<MatchPixel> MatchPixels(const DedodeLoc::AIBuff& inds_a,
                                    const DedodeLoc::AIBuff& keypoints,
                                    const DedodeLoc::AIBuff& inds_b, size_t map_points, size_t n,
                                    int rows, int cols, const cv::Mat& depth) {
  std::vector<MatchPixel> out;
  const size_t keypoint_floats = BuffCount<float>(keypoints);
  for (size_t k = 0; k < n; ++k) {
    const int32_t m = BuffAt<int32_t>(inds_a, k, -1);
    const int32_t b = BuffAt<int32_t>(inds_b, k, -1);
    if (m < 0 || 2 * static_cast<size_t>(m) + 1 >= keypoint_floats) continue;
    if (b < 0 || static_cast<size_t>(b) >= map_points) continue;
    const float kx = BuffAt<float>(keypoints, 2 * static_cast<size_t>(m), 0.0f);
    const float ky = BuffAt<float>(keypoints, 2 * static_cast<size_t>(m) + 1, 0.0f);
    const auto x = static_cast<float>(static_cast<double>(kx + 1.0f) * 0.5 * cols);
    const auto y = static_cast<float>(static_cast<double>(ky + 1.0f) * 0.5 * rows);
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    const long col = lrintf(x), row = lrintf(y);
    if (col < 0 || row < 0 || col >= depth.cols || row >= depth.rows) continue;
    out.push_back({{x, y}, b});
  }
  return out;
}

}  // namespace

bool DedodeLoc::GetPointsPair(AIBuff& inds_a, AIBuff& keypoints, AIBuff& inds_b,
                              const std::vector<Eigen::Vector3f>& map_points, int valid_len,
                              int max_kp_num, int rows, int cols, const cv::Mat& depth,
                              const CameraInfoData& camera, bool use_init_loc,
                              const CameraPose& init_pose,
                              std::vector<Eigen::Vector3f>& camera_points,
                              std::vector<Eigen::Vector3f>& out_map_points) {
  try {
    camera_points.clear();
    out_map_points.clear();
    if (depth.type() != CV_16UC1) throw std::invalid_argument("depth image is not 16-bit");
    const size_t n = static_cast<size_t>(std::max(0, std::min(valid_len, max_kp_num)));
    const std::vector<MatchPixel> matches =
        MatchPixels(inds_a, keypoints, inds_b, map_points.size(), n, rows, cols, depth);
    if (matches.empty()) return true;
    std::vector<cv::Point2f> pixels, normalised;
    for (const MatchPixel& m : matches) pixels.push_back(m.pixel);
    cv::undistortPoints(pixels, normalised, camera.K, camera.D);
    const Eigen::Matrix3f r = init_pose.rotation.toRotationMatrix();
    for (size_t k = 0; k < matches.size(); ++k) {
      const float z =
          static_cast<float>(depth.at<uint16_t>(static_cast<int>(lrintf(pixels[k].y)),
                                                static_cast<int>(lrintf(pixels[k].x)))) *
          config_.depth_scale;
      if (!(z >= config_.min_depth && z <= config_.max_depth)) continue;
      const Eigen::Vector3f c(normalised[k].x * z, normalised[k].y * z, z);
      const Eigen::Vector3f& w = map_points[static_cast<size_t>(matches[k].map_index)];
      if (use_init_loc && !((r * c + init_pose.translation - w).norm() <=
                            config_.image_points_pair_distance_threshold)) {
        continue;
      }
      camera_points.push_back(c);
      out_map_points.push_back(w);
    }
    return true;
  } catch (const std::exception& e) {
    LOG_ERROR_FMT("get points pair exception, message is {}", e.what());
    camera_points.clear();
    out_map_points.clear();
    return false;
  }
}

float DedodeLoc::CalcPairError(const std::vector<Eigen::Vector3f>& camera_points,
                               const std::vector<Eigen::Vector3f>& map_points,
                               const CameraPose& pose) {
  const size_t n = std::min(camera_points.size(), map_points.size());
  if (n == 0) return std::numeric_limits<float>::quiet_NaN();
  const Eigen::Matrix3f r = pose.rotation.toRotationMatrix();
  std::vector<float> d;
  d.reserve(n);
  for (size_t i = 0; i < n; ++i)
    d.push_back((r * camera_points[i] + pose.translation - map_points[i]).norm());
  std::sort(d.begin(), d.end());
  const auto by_ratio =
      static_cast<size_t>(std::max(0.0f, static_cast<float>(n) * config_.error_ratio));
  // A ratio above 1 would ask for more distances than there are.
  const size_t k = std::min(n, std::max(by_ratio, std::min<size_t>(n, 100)));
  float sum = 0.0f;
  for (size_t i = 0; i < k; ++i) sum += d[i];
  return sum / static_cast<float>(k);
}

bool DedodeLoc::GetPointsFromTransformation(const DedodeData& frame, const CameraInfoData& camera,
                                            std::vector<Eigen::Vector3f>& points,
                                            std::vector<Eigen::VectorXf>& descriptions) {
  points.clear();
  descriptions.clear();
  if (!data_set_reader_ || camera.K.rows != 3 || camera.K.cols != 3 || camera.K.type() != CV_32F) {
    return true;
  }
  const Eigen::Matrix4f m = frame.transformation.inverse();
  const cv::Matx33f k = camera.K;
  const float cols = static_cast<float>(frame.color.cols),
              rows = static_cast<float>(frame.color.rows);
  const DataReader& data = *data_set_reader_;
  for (size_t i = 0; i < data.keypoints_cloud.size() && i < data.keypoints_description.size();
       ++i) {
    const Eigen::Vector4f q = m * data.keypoints_cloud[i].homogeneous();
    if (q.z() < 0.1f) continue;
    const cv::Vec3f uv = k * cv::Vec3f(q.x() / q.z(), q.y() / q.z(), 1.0f);
    if (uv[0] < -cols || uv[0] > 2 * cols || uv[1] < -rows || uv[1] > 2 * rows) continue;
    points.push_back(data.keypoints_cloud[i]);
    descriptions.push_back(data.keypoints_description[i]);
  }
  return true;
}

}  // namespace nuvexia::perception::dedode
