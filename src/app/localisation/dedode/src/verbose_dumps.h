// Debug dumps of one localised frame (written only with `verbose`).
#pragma once

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <opencv2/core.hpp>

#include <Eigen/Core>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ai_engine/ai_engine.h"

namespace nuvexia::perception::dedode {

using ColorCloud = pcl::PointCloud<pcl::PointXYZRGB>;
using BuffMapRef = const std::map<std::string, nuvexia::alg::common::AIBuff>&;

// "image_in.jpg" and, above 10 points, "origin_cloud.ply" moved by `pose`.
void DumpInputs(const std::string& folder, const cv::Mat& color,
                const std::shared_ptr<ColorCloud>& cloud, const Eigen::Matrix4f& pose);

// Pairs, tensors and the data set's points before the optimisation.
void DumpPreMatch(const std::string& folder, const std::vector<Eigen::Vector3f>& camera_points,
                  const Eigen::Matrix4f& initial_pose,
                  const std::vector<Eigen::Vector3f>& map_points,
                  const std::vector<Eigen::Vector3f>& all_map_points, BuffMapRef detect_in,
                  BuffMapRef detect_out, BuffMapRef match_in, BuffMapRef match_out);

// Clouds and pairs moved by the optimised pose.
void DumpOptimised(const std::string& folder, const std::shared_ptr<ColorCloud>& color_cloud,
                   const pcl::PointCloud<pcl::PointXYZ>& camera_cloud,
                   const std::vector<Eigen::Vector3f>& camera_points, const Eigen::Matrix4f& pose);

}  // namespace nuvexia::perception::dedode
