#include "segmentation/geometry/cloud_utils.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include <pcl/filters/extract_indices.h>
#include <pcl/filters/radius_outlier_removal.h>
#include <pcl/search/octree.h>
#include <pcl/segmentation/extract_clusters.h>

#include "segmentation/geometry/voxel_grid.h"
#include "normalised.h"

namespace nuvexia::perception::segmentation {

namespace {

CloudPtr NewCloud() { return CloudPtr(new pcl::PointCloud<pcl::PointXYZ>); }

// Index of the cluster with the most indices; the earlier one wins ties.
size_t LargestIndex(const std::vector<pcl::PointIndices>& clusters) {
  size_t best = 0;
  for (size_t i = 1; i < clusters.size(); ++i) {
    if (clusters[i].indices.size() > clusters[best].indices.size()) best = i;
  }
  return best;
}

}  // namespace

AABB computeAABB(const PointList& points) {
  AABB box;
  if (points.empty()) return box;
  box.min = box.max = points.front();
  for (const auto& p : points) {
    box.min = box.min.cwiseMin(p);
    box.max = box.max.cwiseMax(p);
  }
  return box;
}

AABB expandAABB(const AABB& box, double margin) {
  AABB out;
  out.min = box.min.array() - margin;
  out.max = box.max.array() + margin;
  return out;
}

PointList cropPointCloudByAABB(const PointList& points, const AABB& box) {
  PointList kept;
  kept.reserve(points.size());
  for (const auto& p : points) {
    // Written as "inside" tests so that a NaN coordinate fails them.
    if ((p.array() >= box.min.array()).all() && (p.array() <= box.max.array()).all())
      kept.push_back(p);
  }
  return kept;
}

double CalculatePointToPlaneDistance(const Eigen::Vector3d& point,
                                     const Eigen::Vector3d& plane_point,
                                     const Eigen::Vector3d& plane_normal) {
  return (point - plane_point).dot(Normalised(plane_normal));
}

Eigen::Vector3d MovePointAlongNormal(const Eigen::Vector3d& point, const Eigen::Vector3d& normal,
                                     double distance) {
  return point + distance * Normalised(normal);
}

Eigen::Vector3d MovePointToPlane(const Eigen::Vector3d& point, const Eigen::Vector3d& plane_point,
                                 const Eigen::Vector3d& plane_normal) {
  return MovePointAlongNormal(point, plane_normal,
                              -CalculatePointToPlaneDistance(point, plane_point, plane_normal));
}

PointList RadiusFilter(const PointList& points, double radius, int min_neighbors) {
  if (min_neighbors <= 0) return points;
  PointList kept;
  const double r2 = radius * radius;
  for (size_t i = 0; i < points.size(); ++i) {
    int count = 0;
    for (size_t j = 0; j < points.size() && count < min_neighbors; ++j) {
      if (j != i && (points[j] - points[i]).squaredNorm() < r2) ++count;
    }
    if (count >= min_neighbors) kept.push_back(points[i]);
  }
  return kept;
}

PointList FilterRadiusPCL(const PointList& points, double radius, int min_neighbors) {
  if (points.empty()) return {};
  CloudPtr cloud = eigenVectorToPCL(points);
  CloudPtr filtered = NewCloud();
  pcl::RadiusOutlierRemoval<pcl::PointXYZ> filter;
  filter.setInputCloud(cloud);
  filter.setRadiusSearch(radius);
  filter.setMinNeighborsInRadius(min_neighbors);
  filter.filter(*filtered);
  return pclToEigenVector(filtered);
}

CloudPtr eigenVectorToPCL(const PointList& points) {
  CloudPtr cloud = NewCloud();
  cloud->points.reserve(points.size());
  for (const auto& p : points) {
    cloud->points.emplace_back(static_cast<float>(p.x()), static_cast<float>(p.y()),
                               static_cast<float>(p.z()));
  }
  cloud->width = static_cast<uint32_t>(cloud->points.size());
  cloud->height = 1;
  cloud->is_dense = false;
  return cloud;
}

CloudPtr eigenVectorToPCL_ptr(const PointList& points) { return eigenVectorToPCL(points); }

PointList pclToEigenVector(const CloudPtr& cloud) {
  PointList points;
  if (!cloud) return points;
  points.reserve(cloud->points.size());
  for (const auto& p : cloud->points) points.emplace_back(p.x, p.y, p.z);
  return points;
}

CloudPtr voxelDownsample(const CloudPtr& cloud, double leaf) {
  if (!cloud || cloud->empty()) return NewCloud();
  return VoxeliseWithCounts(*cloud, leaf).centroids;
}

std::vector<pcl::PointIndices> extractClusters(CloudPtr cloud, double tolerance, int min_size,
                                               int max_size) {
  std::vector<pcl::PointIndices> clusters;
  if (!cloud || cloud->empty()) return clusters;
  // The clusters do not depend on the search structure (each comes back with
  // its indices sorted, the clusters by size). The octree's radius search is
  // exact like the kd-tree's, without the per-query thread set-up FLANN does.
  pcl::search::Octree<pcl::PointXYZ>::Ptr tree(new pcl::search::Octree<pcl::PointXYZ>(tolerance));
  tree->setInputCloud(cloud);
  pcl::EuclideanClusterExtraction<pcl::PointXYZ> ec;
  ec.setClusterTolerance(tolerance);
  ec.setMinClusterSize(min_size);
  ec.setMaxClusterSize(max_size);
  ec.setSearchMethod(tree);
  ec.setInputCloud(cloud);
  ec.extract(clusters);
  return clusters;
}

CloudPtr extractClusterByIndices(CloudPtr cloud, const pcl::PointIndices& indices) {
  CloudPtr out = NewCloud();
  if (!cloud) return out;
  pcl::ExtractIndices<pcl::PointXYZ> extract;
  extract.setInputCloud(cloud);
  extract.setIndices(pcl::PointIndices::Ptr(new pcl::PointIndices(indices)));
  extract.setNegative(false);
  extract.filter(*out);
  return out;
}

CloudPtr getLargestCluster(CloudPtr cloud, double tolerance, int min_size, int max_size) {
  const auto clusters = extractClusters(cloud, tolerance, min_size, max_size);
  if (clusters.empty()) {
    std::cerr << "[Warning] No cluster found." << std::endl;
    return NewCloud();
  }
  return extractClusterByIndices(cloud, clusters[LargestIndex(clusters)]);
}

CloudPtr extractLargestCluster(const CloudPtr& cloud, double tolerance, int min_size,
                               int max_size) {
  CloudPtr out = NewCloud();
  if (!cloud || cloud->empty()) return out;
  const auto clusters = extractClusters(cloud, tolerance, min_size, max_size);
  if (clusters.empty()) return out;
  const auto& best = clusters[LargestIndex(clusters)];
  out->points.reserve(best.indices.size());
  for (int idx : best.indices) out->points.push_back(cloud->points[static_cast<size_t>(idx)]);
  out->width = static_cast<uint32_t>(out->points.size());
  out->height = 1;
  return out;
}

PointList voxelizeAndKeepLargestCluster(const PointList& points, double voxel,
                                        int min_cluster_size) {
  if (points.empty()) return {};
  const VoxelCells cells = VoxeliseWithCounts(points, voxel);
  const auto clusters = extractClusters(cells.centroids, voxel * 1.8, min_cluster_size, 1000000);
  if (clusters.empty()) return {};

  // Ranked by the input points their voxels hold: a few points spread thinly
  // over the distant floor occupy more voxels than the dense part in front.
  size_t best = 0;
  uint64_t best_weight = 0;
  for (size_t c = 0; c < clusters.size(); ++c) {
    uint64_t weight = 0;
    for (int idx : clusters[c].indices) weight += cells.counts[static_cast<size_t>(idx)];
    if (weight > best_weight) {
      best_weight = weight;
      best = c;
    }
  }
  PointList kept;
  kept.reserve(clusters[best].indices.size());
  for (int idx : clusters[best].indices) {
    const auto& p = cells.centroids->points[static_cast<size_t>(idx)];
    kept.emplace_back(p.x, p.y, p.z);
  }
  return kept;
}

}  // namespace nuvexia::perception::segmentation
