// Point-list helpers: boxes, point/plane distances, radius filters, PCL
// conversions, voxel grid and Euclidean clustering.
#pragma once

#include <vector>

#include <Eigen/Core>
#include <pcl/PointIndices.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

namespace nuvexia::perception::segmentation {

using PointList = std::vector<Eigen::Vector3d>;
using CloudPtr = pcl::PointCloud<pcl::PointXYZ>::Ptr;

// Axis-aligned box.
struct AABB {
  Eigen::Vector3d min = Eigen::Vector3d::Zero();
  Eigen::Vector3d max = Eigen::Vector3d::Zero();
};

// Box of the points; an empty list gives the zero box (callers check first).
AABB computeAABB(const PointList& points);
AABB expandAABB(const AABB& box, double margin);
// Points inside the box, faces included, in input order; NaN points dropped.
PointList cropPointCloudByAABB(const PointList& points, const AABB& box);

// Signed distance of the point to the plane, positive on the normal's side.
double CalculatePointToPlaneDistance(const Eigen::Vector3d& point,
                                     const Eigen::Vector3d& plane_point,
                                     const Eigen::Vector3d& plane_normal);
Eigen::Vector3d MovePointAlongNormal(const Eigen::Vector3d& point, const Eigen::Vector3d& normal,
                                     double distance);
// Orthogonal projection onto the plane.
Eigen::Vector3d MovePointToPlane(const Eigen::Vector3d& point, const Eigen::Vector3d& plane_point,
                                 const Eigen::Vector3d& plane_normal);

// Keeps points with at least min_neighbors others strictly closer than radius
// (brute force, quadratic).
PointList RadiusFilter(const PointList& points, double radius, int min_neighbors);
// The same idea through pcl::RadiusOutlierRemoval.
PointList FilterRadiusPCL(const PointList& points, double radius, int min_neighbors);

CloudPtr eigenVectorToPCL(const PointList& points);
CloudPtr eigenVectorToPCL_ptr(const PointList& points);
PointList pclToEigenVector(const CloudPtr& cloud);

// One centroid per occupied voxel of side leaf (as pcl::VoxelGrid, but never
// passed back unfiltered because the cloud's extent is large).
CloudPtr voxelDownsample(const CloudPtr& cloud, double leaf);
std::vector<pcl::PointIndices> extractClusters(CloudPtr cloud, double tolerance, int min_size,
                                               int max_size);
CloudPtr extractClusterByIndices(CloudPtr cloud, const pcl::PointIndices& indices);
// Largest cluster; prints a warning to stderr and returns an empty cloud when
// there is none.
CloudPtr getLargestCluster(CloudPtr cloud, double tolerance, int min_size, int max_size);
// Largest cluster, silently empty when there is none.
CloudPtr extractLargestCluster(const CloudPtr& cloud, double tolerance, int min_size, int max_size);
// Voxel grid of the points, then its Euclidean clusters of voxels (tolerance
// 1.8 voxels, min_cluster_size to 1000000 voxels); keeps the cluster whose
// voxels hold the most input points. The result holds voxel-grid points, not
// input points.
PointList voxelizeAndKeepLargestCluster(const PointList& points, double voxel,
                                        int min_cluster_size);

}  // namespace nuvexia::perception::segmentation
