#include "segmentation/geometry/plane.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <map>

#include <Eigen/SVD>
#include <pcl/sample_consensus/ransac.h>
#include <pcl/sample_consensus/sac_model_plane.h>

#include "segmentation/geometry/cloud_utils.h"
#include "segmentation/geometry/local_frame.h"
#include "logger/logger.h"

namespace nuvexia::perception::segmentation {

namespace {

constexpr double kRadToDeg = 180.0 / 3.141592653589793;
constexpr size_t kMinFinePoints = 10;
constexpr double kVoxel = 0.02;
constexpr int kMinClusterSize = 30;
constexpr double kBoxMargin = 0.05;
constexpr size_t kMinCroppedPoints = 10;

long MillisSince(std::chrono::system_clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now() - start)
                               .count());
}

}  // namespace

Eigen::Vector3d EstimatePlaneNormalRANSAC(const std::vector<Eigen::Vector3d>& points) {
  if (points.size() < 3) return Eigen::Vector3d::Zero();
  // The steps of pcl::SACSegmentation (plane, RANSAC, 0.01 m, 50 iterations,
  // probability 0.99, fixed seed, refined coefficients) without its last
  // inlier selection, whose indices nothing here reads.
  CloudPtr cloud = eigenVectorToPCL(points);
  // make_shared: the model is destroyed by the allocator that made it (the
  // library's own deleting destructor may free with another allocator).
  auto model = std::make_shared<pcl::SampleConsensusModelPlane<pcl::PointXYZ>>(cloud, false);
  pcl::RandomSampleConsensus<pcl::PointXYZ> ransac(model, 0.01);
  ransac.setMaxIterations(50);
  ransac.setProbability(0.99);
  if (!ransac.computeModel()) return Eigen::Vector3d::Zero();
  pcl::Indices inliers;
  ransac.getInliers(inliers);
  Eigen::VectorXf coefficients;
  ransac.getModelCoefficients(coefficients);
  // No model: the segmentation leaves the coefficients empty.
  if (coefficients.size() < 3 || inliers.empty()) return Eigen::Vector3d::Zero();
  Eigen::VectorXf refined;
  model->optimizeModelCoefficients(inliers, coefficients, refined);
  Eigen::Vector3d n(refined[0], refined[1], refined[2]);
  const double n2 = n.squaredNorm();
  return n2 > 0.0 ? Eigen::Vector3d(n / std::sqrt(n2)) : n;
}

Eigen::Vector3d EstimateFixedPlaneNormal(const std::vector<Eigen::Vector3d>& points) {
  if (points.size() < 3) return Eigen::Vector3d::Zero();
  Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
  for (const auto& p : points) centroid += p;
  centroid /= static_cast<double>(points.size());
  if (!centroid.allFinite()) return Eigen::Vector3d::Zero();
  Eigen::MatrixXd a(static_cast<Eigen::Index>(points.size()), 3);
  for (size_t k = 0; k < points.size(); ++k)
    a.row(static_cast<Eigen::Index>(k)) = (points[k] - centroid).transpose();
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
  return svd.matrixV().col(2);
}

Eigen::Vector3d AdjustNormalDirection(const Eigen::Vector3d& normal, const Eigen::Vector3d& up,
                                      const Eigen::Vector3d& in) {
  Eigen::Vector3d r = normal;
  if (r.dot(up) < 0.0) r = -r;
  const double d = r.dot(up);
  Eigen::Vector3d reference;
  if (d < -1.0) {
    reference = in;
  } else if (d > 1.0) {
    reference = up;
  } else {
    reference = std::acos(d) * kRadToDeg < 45.0 ? up : in;
  }
  if (r.dot(reference) < 0.0) r = -r;
  return r;
}

double ComputePitchDeg(const Eigen::Vector3d& normal) {
  return std::acos(std::clamp(normal.z(), -1.0, 1.0)) * kRadToDeg;
}

std::vector<MajorClassResult> ExtractMajorClassPlanes(
    const std::vector<std::vector<LabeledPointCloud>>& point_lists,
    const std::unordered_map<int, int>& merged_classes_in,
    const std::unordered_set<int>& ignore_classes, const Eigen::Vector3d& up,
    const Eigen::Vector3d& in) {
  // Ordered copies give a fixed result order and a fixed tie winner.
  const std::map<int, int> merged_classes(merged_classes_in.begin(), merged_classes_in.end());
  const auto t0 = std::chrono::system_clock::now();
  LOG_DEBUG_FMT("开始处理点云分类，输入类数: {}", point_lists.size());

  std::map<int, std::vector<Eigen::Vector3d>> fine_points;
  for (size_t i = 0; i < point_lists.size(); ++i) {
    const int fine = static_cast<int>(i);
    if (ignore_classes.count(fine) != 0) continue;
    LOG_DEBUG_FMT("  class_id {}: 含 {} 个点云组", fine, point_lists[i].size());
    auto& merged = fine_points[fine];
    for (const auto& group : point_lists[i]) {
      LOG_DEBUG_FMT("    group: {} points", group.points.size());
      merged.insert(merged.end(), group.points.begin(), group.points.end());
    }
    LOG_DEBUG_FMT("  class_id {} 合并后点数: {}", fine, merged.size());
  }
  LOG_DEBUG_FMT("点云合并的时间为 {}ms", MillisSince(t0));

  std::map<int, size_t> major_totals;
  for (const auto& [fine, points] : fine_points) {
    const auto it = merged_classes.find(fine);
    if (it == merged_classes.end()) continue;
    major_totals[it->second] += points.size();
    LOG_DEBUG_FMT("  fine_id {} → major_id {}，累计点数: {}", fine, it->second,
                  major_totals[it->second]);
  }

  std::vector<MajorClassResult> results;
  for (const auto& [major, total] : major_totals) {
    LOG_DEBUG_FMT("处理 major_id = {}, 总点数 = {}", major, total);
    int best_fine = -1;
    size_t best_count = 0;
    for (const auto& [fine, mapped] : merged_classes) {
      if (mapped != major) continue;
      const auto fp = fine_points.find(fine);
      if (fp == fine_points.end()) continue;
      LOG_DEBUG_FMT("  candidate fine_id = {}, 点数 = {}", fine, fp->second.size());
      if (fp->second.size() > best_count) {
        best_count = fp->second.size();
        best_fine = fine;
      }
    }
    if (best_fine < 0 || best_count < kMinFinePoints) {
      LOG_DEBUG_FMT("  ⛔ 跳过 major_id {}, 点数不足", major);
      continue;
    }
    LOG_DEBUG_FMT("  选中 fine_id = {}, 原始点数 = {}", best_fine, best_count);
    const auto t1 = std::chrono::system_clock::now();
    const auto& chosen = fine_points[best_fine];

    const auto cluster = voxelizeAndKeepLargestCluster(chosen, kVoxel, kMinClusterSize);
    if (cluster.empty()) {
      // Too sparse for any cluster: there is no box to crop with.
      LOG_INFO_FMT("  major_id {} 没有足够大的点云簇, 跳过", major);
      continue;
    }
    const AABB box = computeAABB(cluster);
    const AABB expanded = expandAABB(box, kBoxMargin);
    const Eigen::Vector3d size = box.max - box.min;
    LOG_INFO_FMT(
        "AABB box: min = [{:.3f}, {:.3f}, {:.3f}], max = [{:.3f}, {:.3f}, {:.3f}], size = [{:.3f}, "
        "{:.3f}, {:.3f}] (m)",
        box.min.x(), box.min.y(), box.min.z(), box.max.x(), box.max.y(), box.max.z(), size.x(),
        size.y(), size.z());
    std::vector<Eigen::Vector3d> kept = cropPointCloudByAABB(chosen, expanded);
    LOG_INFO_FMT("点云去噪的时间为 {}ms", MillisSince(t1));
    if (kept.size() < kMinCroppedPoints) continue;

    Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
    Eigen::Vector3d lo = kept.front();
    Eigen::Vector3d hi = kept.front();
    for (const auto& p : kept) {
      centroid += p;
      lo = lo.cwiseMin(p);
      hi = hi.cwiseMax(p);
    }
    centroid /= static_cast<double>(kept.size());
    LOG_INFO_FMT("  点云数量 = {}", kept.size());
    LOG_INFO_FMT("  质心坐标 = [{:.3f}, {:.3f}, {:.3f}]", centroid.x(), centroid.y(), centroid.z());
    LOG_INFO_FMT("  最小坐标 = [{:.3f}, {:.3f}, {:.3f}]", lo.x(), lo.y(), lo.z());
    LOG_INFO_FMT("  最大坐标 = [{:.3f}, {:.3f}, {:.3f}]", hi.x(), hi.y(), hi.z());

    const Eigen::Vector3d initial = EstimatePlaneNormalRANSAC(kept);
    LOG_INFO_FMT("  初始法向量 = [{:.4f}, {:.4f}, {:.4f}]", initial.x(), initial.y(), initial.z());
    if (initial.squaredNorm() == 0.0) {
      // No plane model (for example all points on one line): no angle to give.
      LOG_INFO_FMT("  major_id {} 平面拟合失败, 跳过", major);
      continue;
    }
    const Eigen::Vector3d n = AdjustNormalDirection(initial, up, in);
    LOG_INFO_FMT("  调整后法向量 = [{:.4f}, {:.4f}, {:.4f}]", n.x(), n.y(), n.z());
    const double pitch = ComputePitchDeg(n);
    LOG_INFO_FMT("  Pitch 角度 deg = {:.2f}", pitch);

    MajorClassResult r;
    r.major_id = major;
    r.fine_id = best_fine;
    r.points = std::move(kept);
    r.pitch_deg = pitch;
    r.normal = n;
    r.centroid = centroid;
    r.local_frame = BuildLocalFrame(n, Eigen::Vector3d(0.0, -1.0, 0.0), centroid);
    results.push_back(std::move(r));
  }
  return results;
}

}  // namespace nuvexia::perception::segmentation
