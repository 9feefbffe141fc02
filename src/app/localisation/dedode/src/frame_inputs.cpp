// Per-frame inputs of the localiser: the colour tensor, camera clouds from the
// depth image and the data-set side of the matcher.
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>

#include "buff_view.h"
#include "dedode/dedode_inference.h"
#include "dedode/engine_buffers.h"
#include "dedode/tensor_names.h"
#include "logger/logger.h"

namespace nuvexia::perception::dedode {
namespace {

constexpr int kTensorSide = 784;
constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};

bool ValidCamera(const CameraInfoData& camera) {
  return camera.K.rows == 3 && camera.K.cols == 3 && camera.K.type() == CV_32F;
}

// Pixels of the depth image within the depth range, every `stride`-th, with
// their depth in metres, and their undistorted normalised coordinates.
struct DepthPixels {
  std::vector<cv::Point2f> pixels;
  std::vector<cv::Point2f> normalised;
  std::vector<float> z;
};

DepthPixels KeptPixels(const cv::Mat& depth, int stride, const CameraInfoData& camera,
                       const DedodeInferenceConfig& config) {
  DepthPixels out;
  const size_t expected = static_cast<size_t>((depth.rows + stride - 1) / stride) *
                          ((depth.cols + stride - 1) / stride);
  out.pixels.reserve(expected);
  out.z.reserve(expected);
  for (int r = 0; r < depth.rows; r += stride) {
    const auto* row = depth.ptr<uint16_t>(r);
    for (int c = 0; c < depth.cols; c += stride) {
      const float z = static_cast<float>(row[c]) * config.depth_scale;
      if (z < config.min_depth || z > config.max_depth) continue;
      out.pixels.emplace_back(static_cast<float>(c), static_cast<float>(r));
      out.z.push_back(z);
    }
  }
  if (!out.pixels.empty()) cv::undistortPoints(out.pixels, out.normalised, camera.K, camera.D);
  return out;
}

}  // namespace

bool DedodeLoc::ImageToTensor(const cv::Mat& color, BuffMap& inputs) {
  if (color.empty() || color.type() != CV_8UC3) return false;
  cv::Mat rgb, resized;
  cv::cvtColor(color, rgb, cv::COLOR_BGR2RGB);
  cv::resize(rgb, resized, cv::Size(kTensorSide, kTensorSide), 0, 0, cv::INTER_CUBIC);
  std::vector<cv::Mat> channels;
  cv::split(resized, channels);

  AIBuff buff;
  buff.type = 2;
  buff.shape = {1, 3, kTensorSide, kTensorSide};
  const size_t plane = static_cast<size_t>(kTensorSide) * kTensorSide;
  buff.data = std::make_shared<std::vector<uint8_t>>(3 * plane * sizeof(float));
  for (int c = 0; c < 3; ++c) {
    cv::Mat out(kTensorSide, kTensorSide, CV_32F, BuffData<float>(buff) + c * plane);
    // (v / 255 - mean) / std in one pass, written straight into the tensor.
    channels[static_cast<size_t>(c)].convertTo(out, CV_32F, 1.0 / (255.0 * kStd[c]),
                                               -kMean[c] / kStd[c]);
  }
  inputs[kImage] = buff;
  return true;
}

std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> DedodeLoc::DepthToCloud(const cv::Mat& depth,
                                                                        const std::string& frame_id,
                                                                        bool sample) {
  const auto camera = config_.camera_infos.find(frame_id);
  if (camera == config_.camera_infos.end() || !ValidCamera(camera->second)) {
    LOG_ERROR("get camera info %s failed", frame_id.c_str());
    return nullptr;
  }
  if (depth.type() != CV_16UC1) return nullptr;
  const int stride = sample ? std::max(1, config_.cloud_interp) : 1;
  const DepthPixels kept = KeptPixels(depth, stride, camera->second, config_);
  auto cloud = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
  cloud->reserve(kept.z.size());
  for (size_t i = 0; i < kept.z.size(); ++i) {
    const float z = kept.z[i];
    cloud->push_back(pcl::PointXYZ(kept.normalised[i].x * z, kept.normalised[i].y * z, z));
  }
  return cloud;
}

std::shared_ptr<pcl::PointCloud<pcl::PointXYZRGB>> DedodeLoc::DepthAndColorToCloud(
    const cv::Mat& depth, const cv::Mat& color, const std::string& frame_id, bool sample) {
  const auto camera = config_.camera_infos.find(frame_id);
  if (camera == config_.camera_infos.end() || !ValidCamera(camera->second)) {
    LOG_ERROR("get camera info %s failed", frame_id.c_str());
    return nullptr;
  }
  if (depth.type() != CV_16UC1 || color.type() != CV_8UC3 || color.size() != depth.size()) {
    return nullptr;
  }
  const int stride = sample ? std::max(1, config_.cloud_interp) : 1;
  const DepthPixels kept = KeptPixels(depth, stride, camera->second, config_);
  auto cloud = std::make_shared<pcl::PointCloud<pcl::PointXYZRGB>>();
  cloud->reserve(kept.z.size());
  for (size_t i = 0; i < kept.z.size(); ++i) {
    const float z = kept.z[i];
    const cv::Vec3b bgr =
        color.at<cv::Vec3b>(static_cast<int>(kept.pixels[i].y), static_cast<int>(kept.pixels[i].x));
    pcl::PointXYZRGB p(bgr[2], bgr[1], bgr[0]);
    p.x = kept.normalised[i].x * z;
    p.y = kept.normalised[i].y * z;
    p.z = z;
    cloud->push_back(p);
  }
  return cloud;
}

bool DedodeLoc::DescToTensor(const std::vector<Eigen::VectorXf>& descriptions,
                             const std::vector<Eigen::Vector3f>& points,
                             const Eigen::Matrix4f& pose, const CameraInfoData& camera, int rows,
                             int cols, AIBuff& description_b, AIBuff& mask_b,
                             std::vector<Eigen::Vector3f>& selected) {
  for (auto [name, buff] : {std::pair{kDescriptionB, &description_b}, std::pair{kMaskB, &mask_b}}) {
    if (!InitAIBuff(name, config_.match_config, *buff)) {
      LOG_ERROR("make %s failed", name);
      return false;
    }
    std::fill(buff->data->begin(), buff->data->end(), 0);
  }
  selected.clear();
  if (!ValidCamera(camera)) return true;
  const size_t capacity =
      std::min(description_b.data->size() / kDescriptorBytes, BuffCount<int32_t>(mask_b));
  const Eigen::Matrix4f to_camera = pose.inverse();
  const cv::Matx33f k = camera.K;
  std::vector<size_t> chosen;
  for (size_t i = 0; i < points.size() && i < descriptions.size(); ++i) {
    const Eigen::Vector4f q = to_camera * points[i].homogeneous();
    if (q.z() < 0.1f) continue;
    const float x = q.x() / q.z(), y = q.y() / q.z();
    const float u = k(0, 0) * x + k(0, 1) * y + k(0, 2);
    const float v = k(1, 0) * x + k(1, 1) * y + k(1, 2);
    if (u >= 0 && u <= static_cast<float>(cols) && v >= 0 && v <= static_cast<float>(rows)) {
      chosen.push_back(i);
    }
  }
  const size_t count = std::min(capacity, chosen.size());
  auto* out = BuffData<float>(description_b);
  for (size_t n = 0; n < count; ++n) {
    const Eigen::VectorXf& d = descriptions[chosen[n]];
    const size_t floats = std::min<size_t>(256, static_cast<size_t>(d.size()));
    std::memcpy(out + n * 256, d.data(), floats * sizeof(float));
    selected.push_back(points[chosen[n]]);
  }
  std::fill_n(mask_b.data->begin(), count * sizeof(int32_t), 1);
  return true;
}

}  // namespace nuvexia::perception::dedode
