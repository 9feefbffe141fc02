// Link table, joint transforms and the point removal of the cloud filter.
#include "toilet_status_points/arm_model/cloud_filter.h"

#include <pcl/filters/extract_indices.h>

#include <cmath>
#include <exception>
#include <filesystem>
#include <iostream>

#include "toilet_status_points/arm_model/urdf_file.h"
#include "toilet_status_points/arm_model/urdf_pose.h"
#include "utils/credential_mask.h"

namespace nuvexia::perception::toilet_status_points::cloud_filter {
namespace {

constexpr double kDefaultDistance = 0.05;

// First link, by name, that is the child of no joint.
std::string FindRootLink(const urdf::ModelInterface& model) {
  for (const auto& [name, link] : model.links_) {
    bool is_child = false;
    for (const auto& entry : model.joints_) {
      if (entry.second->child_link_name == name) is_child = true;
    }
    if (!is_child) return name;
  }
  return "";
}

}  // namespace

bool CloudFilter::init(const std::string& urdf_path, const std::string& extra_mesh_path,
                       double distance) {
  links.clear();
  dynamic_tfs.clear();
  root_link.clear();
  initialized = false;
  distance_threshold = distance > 0 ? distance : kDefaultDistance;
  mesh_base_dir = std::filesystem::path(urdf_path).parent_path().string();

  if (!loadURDF(urdf_path)) {
    std::cerr << "[CloudFilter] Init failed: load URDF error!" << std::endl;
    return false;
  }
  if (!extra_mesh_path.empty() &&
      !loadMesh(extra_mesh_path, Eigen::Vector3d::Ones(), Eigen::Isometry3d::Identity())) {
    std::cerr << "[CloudFilter] Init failed: load extra mesh error!" << std::endl;
    return false;
  }
  if (root_link.empty()) {
    std::cerr << "[CloudFilter] Init failed: no root link found!" << std::endl;
    return false;
  }
  bool has_vertices = false;
  for (const auto& entry : links) has_vertices = has_vertices || !entry.second.vertices.empty();
  if (!has_vertices) {
    std::cerr << "[CloudFilter] Init failed: no geometry in URDF!" << std::endl;
    return false;
  }
  std::cout << "[CloudFilter] Init success! " << std::endl;
  std::cout << "  Root link: " << root_link << std::endl;
  std::cout << "  Total links: " << links.size() << std::endl;
  std::cout << "  Distance threshold: " << distance_threshold << "m" << std::endl;
  initialized = true;
  return true;
}

bool CloudFilter::loadURDF(const std::string& urdf_path) {
  const urdf::ModelInterfaceSharedPtr model = ParseUrdfFile(urdf_path);
  if (!model) {
    std::cerr << "[CloudFilter] Failed to load URDF: " << utils::MaskCredentials(urdf_path)
              << std::endl;
    return false;
  }
  const std::string root = FindRootLink(*model);
  if (root.empty()) {
    std::cerr << "[CloudFilter] Failed to find root link in URDF!" << std::endl;
    return false;
  }
  root_link = root;
  links[root] = LinkInfo{root, "", "", true, Eigen::Isometry3d::Identity(), {}};

  for (const auto& [joint_name, joint] : model->joints_) {
    const bool fixed = joint->type == urdf::Joint::FIXED;
    const Eigen::Isometry3d origin = UrdfPoseToIsometry(joint->parent_to_joint_origin_transform);
    const std::string& child = joint->child_link_name;
    links[child] = LinkInfo{child, joint->parent_link_name, joint_name, fixed, origin, {}};
    dynamic_tfs[child] =
        TFTransform{joint->parent_link_name, child, fixed ? origin : Eigen::Isometry3d::Identity()};
    if (const urdf::LinkConstSharedPtr link = model->getLink(child)) parseLinkGeometry(link);
  }
  parseLinkGeometry(model->getLink(root));
  return true;
}

Eigen::Isometry3d CloudFilter::getLinkWorldTF(const std::string& link) {
  if (link == root_link) return Eigen::Isometry3d::Identity();
  const auto entry = links.find(link);
  if (entry == links.end()) {
    std::cerr << "[CloudFilter] Link not found: " << link << std::endl;
    return Eigen::Isometry3d::Identity();
  }
  const auto dynamic = dynamic_tfs.find(link);
  const Eigen::Isometry3d& local =
      dynamic != dynamic_tfs.end() ? dynamic->second.transform : entry->second.transform;
  return getLinkWorldTF(entry->second.parent) * local;
}

std::string CloudFilter::getParentLink(const std::string& link) const {
  const auto entry = links.find(link);
  return entry == links.end() ? std::string() : entry->second.parent;
}

std::vector<std::string> CloudFilter::getLinkList() const {
  std::vector<std::string> names;
  names.reserve(links.size());
  for (const auto& entry : links) names.push_back(entry.first);
  return names;
}

void CloudFilter::updateTF(const std::vector<TFTransform>& tfs) {
  if (!initialized) {
    std::cerr << "[CloudFilter] updateTF failed: not initialized!" << std::endl;
    return;
  }
  for (const TFTransform& tf : tfs) {
    const auto entry = links.find(tf.child_frame_id);
    if (entry == links.end()) {
      std::cerr << "[CloudFilter] updateTF: child_frame_id not found - " << tf.child_frame_id
                << std::endl;
      continue;
    }
    const LinkInfo& info = entry->second;
    if (!info.parent.empty() && info.parent != tf.frame_id) {
      std::cerr << "[CloudFilter] updateTF: frame_id mismatch - expected " << info.parent
                << ", got " << tf.frame_id << std::endl;
      continue;
    }
    if (info.fixed) {
      std::cerr << "[CloudFilter] updateTF: ignore fixed link - " << tf.child_frame_id << std::endl;
      continue;
    }
    dynamic_tfs[tf.child_frame_id] = tf;
    std::cout << "[CloudFilter] Updated TF: " << tf.frame_id << " → " << tf.child_frame_id
              << std::endl;
  }
}

std::vector<Eigen::Vector3d> CloudFilter::WorldVertices(const Eigen::Isometry3d& T) {
  std::vector<Eigen::Vector3d> world;
  for (const auto& [name, info] : links) {
    if (info.vertices.empty()) continue;
    const Eigen::Isometry3d W = T * getLinkWorldTF(name);
    for (const Eigen::Vector3d& v : info.vertices) world.push_back(W * v);
  }
  return world;
}

pcl::PointCloud<pcl::PointXYZ>::Ptr CloudFilter::removecloud(
    const Eigen::Isometry3d& T, const pcl::PointCloud<pcl::PointXYZ>::Ptr& cloud) {
  if (!initialized) {
    std::cerr << "[CloudFilter] removecloud failed: not initialized!" << std::endl;
    return nullptr;
  }
  if (!cloud || cloud->empty()) {
    std::cerr << "[CloudFilter] removecloud failed: empty input cloud!" << std::endl;
    return nullptr;
  }
  const std::vector<Eigen::Vector3d> world = WorldVertices(T);
  if (world.empty()) {
    std::cerr << "[CloudFilter] No vertices to filter!" << std::endl;
    return cloud;
  }
  const double threshold2 = distance_threshold * distance_threshold;
  pcl::PointIndices::Ptr keep(new pcl::PointIndices);
  for (std::size_t i = 0; i < cloud->size(); ++i) {
    const pcl::PointXYZ& point = (*cloud)[i];
    if (std::isnan(point.x) || std::isnan(point.y) || std::isnan(point.z)) continue;
    const Eigen::Vector3d p = point.getVector3fMap().cast<double>();
    bool near = false;
    for (const Eigen::Vector3d& v : world) {
      if ((p - v).squaredNorm() < threshold2) {
        near = true;
        break;
      }
    }
    if (!near) keep->indices.push_back(static_cast<int>(i));
  }
  pcl::PointCloud<pcl::PointXYZ>::Ptr out(new pcl::PointCloud<pcl::PointXYZ>);
  pcl::ExtractIndices<pcl::PointXYZ> extract;
  extract.setInputCloud(cloud);
  extract.setIndices(keep);
  extract.setNegative(false);
  extract.setKeepOrganized(false);
  extract.filter(*out);

  std::cout << "[CloudFilter] removecloud done: " << std::endl;
  std::cout << "  Input points: " << cloud->size() << std::endl;
  std::cout << "  Output points: " << out->size() << std::endl;
  std::cout << "  Removed points: " << cloud->size() - out->size() << std::endl;
  return out;
}

}  // namespace nuvexia::perception::toilet_status_points::cloud_filter
