// The other part of the compartment where it stands throughout the task:
// the raised lid during a seat task, the lowered seat during a lid task. It
// stands close to where the task's part would at one end of its travel (the
// raised lid just behind the raised seat, the lowered seat just under the
// closed lid), so its points must not be read as the part's.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <pcl/features/normal_3d.h>

#include "cloud_io/pcd_file.h"
#include "logger/logger.h"
#include "toilet_status_points/task_map.h"
#include "toilet_status_points/toilet_status_points.h"

namespace nuvexia::perception::toilet_status_points {

void ToiletStatusPoints::ReadOtherPart(const std::string& folder, const std::string& task) {
  const std::string rel = IsLidTaskName(task) ? kCircleOutsidePath : kCapInsidePath;
  const std::string path = folder + "/" + rel;
  Cloud read_cloud;
  const cloud_io::PcdRead read = cloud_io::ReadPcdXyz(path, read_cloud);
  if (!read.ok || read_cloud.empty()) {
    LOG_WARN(
        "task %s: no template of the other part (%s: %s); its points are not told apart "
        "from the part's",
        task.c_str(), path.c_str(), read.ok ? "no points" : read.reason.c_str());
    other_part.reset(new Cloud);
    return;
  }
  source_files_.push_back(rel);
  // Thinned as the sweep is: a surface, not the mapping run's density.
  CloudPtr thinned(new Cloud);
  if (!VoxelFilter(read_cloud, *thinned, 0.5f * kPlaneInlierDist)) *thinned = read_cloud;
  other_part = thinned;
}

void ToiletStatusPoints::PrepareOtherPart() {
  other_tree = std::make_shared<KdTree>();
  other_normals.clear();
  if (other_part->empty()) return;
  other_tree->setInputCloud(other_part);
  // Normals over the near-point radius: wide enough to be steady against the
  // template's own noise, narrow enough to follow a curved part.
  pcl::NormalEstimation<pcl::PointXYZ, pcl::Normal> estimate;
  estimate.setInputCloud(other_part);
  estimate.setSearchMethod(
      pcl::search::KdTree<pcl::PointXYZ>::Ptr(new pcl::search::KdTree<pcl::PointXYZ>));
  estimate.setRadiusSearch(config.near_point_radius);
  pcl::PointCloud<pcl::Normal> normals;
  estimate.compute(normals);
  other_normals.reserve(normals.size());
  for (const auto& n : normals.points) {
    other_normals.push_back(Eigen::Vector3f(n.normal_x, n.normal_y, n.normal_z));
  }
}

float ToiletStatusPoints::OtherPartDistance(const Eigen::Vector3f& p) const {
  constexpr float kNowhere = std::numeric_limits<float>::infinity();
  if (other_part->empty() || other_normals.size() != other_part->size() || !p.allFinite()) {
    return kNowhere;
  }
  std::vector<int> idx(1);
  std::vector<float> sq(1);
  if (other_tree->nearestKSearch(pcl::PointXYZ(p.x(), p.y(), p.z()), 1, idx, sq) < 1) {
    return kNowhere;
  }
  const Eigen::Vector3f& n = other_normals[idx[0]];
  if (!n.allFinite()) return kNowhere;  // too few neighbours for a surface there
  const Eigen::Vector3f diff = p - other_part->points[idx[0]].getVector3fMap();
  const float along = diff.dot(n);
  const float over = (diff - along * n).norm();
  const float outline = std::min(2.0f * part_geometry.other_spacing_m, config.near_point_radius);
  return over <= outline ? std::abs(along) : kNowhere;
}

bool ToiletStatusPoints::NearOtherPart(const Cloud& points) const {
  if (other_part->empty()) return false;
  const float reach = 2.0f * config.near_point_radius;
  for (const auto& p : points.points) {
    if (OtherPartDistance(p.getVector3fMap()) <= reach) return true;
  }
  return false;
}

}  // namespace nuvexia::perception::toilet_status_points
