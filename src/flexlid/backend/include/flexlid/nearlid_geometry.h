// Geometry, grasp and status operations of the close-range detector library.
// They are the shared segmentation geometry under this library's names; the
// ones that orient by reference axes read this library's kUpAxis / kInAxis.
#pragma once

#include <memory>

#include <Eigen/Core>

#include "flexlid/nearlid_config.h"
#include "flexlid/nearlid_data.h"
#include "segmentation/geometry/cloud_utils.h"
#include "segmentation/geometry/local_frame.h"
#include "segmentation/geometry/mask_search.h"
#include "segmentation/geometry/plane.h"
#include "segmentation/geometry/plausibility.h"
#include "segmentation/geometry/task_pose.h"

namespace nuvexia::perception::nearlid {

// Major-class plane step and its cluster helpers.
using segmentation::AABB;
using segmentation::BuildLocalFrame;
using segmentation::computeAABB;
using segmentation::ComputePitchDeg;
using segmentation::cropPointCloudByAABB;
using segmentation::eigenVectorToPCL_ptr;
using segmentation::EstimatePlaneNormalRANSAC;
using segmentation::expandAABB;
using segmentation::extractClusterByIndices;
using segmentation::extractClusters;
using segmentation::extractLargestCluster;
using segmentation::getLargestCluster;
using segmentation::MajorClassResult;
using segmentation::pclToEigenVector;
using segmentation::voxelDownsample;
using segmentation::voxelizeAndKeepLargestCluster;

// Grasp geometry.
using segmentation::calculateTransformedPose;
using segmentation::FindGraspPointFromOBB;
using segmentation::FitOrientedBoundingBox;
using segmentation::MeasureMaskEdgeDistance;
using segmentation::ProjectAndCheckPoint;

// Status rules on the leading part of the close-range pose results.
using segmentation::check_num_points;
using segmentation::fix_angle_conflict;

// Orients a plane normal by this library's kUpAxis / kInAxis.
Eigen::Vector3d AdjustNormalDirection(const Eigen::Vector3d& normal);

// Point-count rule (20000) on lid and seat, then the angle conflict rules;
// only the angles change, the extension fields pass through. Throws
// std::invalid_argument for a null result.
void modify_toilet_status(std::shared_ptr<nearlid_data::NearlidStatusResultData>& result);

}  // namespace nuvexia::perception::nearlid
