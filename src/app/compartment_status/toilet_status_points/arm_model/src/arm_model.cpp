// Loading of the arm model and forward kinematics of its links.
#include "toilet_status_points/arm_model/arm_model.h"

#include <kdl/chain.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/frames.hpp>
#include <kdl/jntarray.hpp>

#include <exception>
#include <unordered_map>

#include "logger/logger.h"
#include "toilet_status_points/arm_model/urdf_file.h"
#include "toilet_status_points/arm_model/urdf_to_kdl.h"
#include "utils/credential_mask.h"

namespace nuvexia::perception::toilet_status_points {
namespace {

// The collision array when filled, else the single element when set.
std::vector<urdf::CollisionSharedPtr> CollisionElements(const urdf::Link& link) {
  if (!link.collision_array.empty()) return link.collision_array;
  if (link.collision) return {link.collision};
  return {};
}

Eigen::Isometry3d ToIsometry(const KDL::Frame& frame) {
  double x = 0, y = 0, z = 0, w = 1;
  frame.M.GetQuaternion(x, y, z, w);
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translation() = Eigen::Vector3d(frame.p.x(), frame.p.y(), frame.p.z());
  pose.linear() = Eigen::Quaterniond(w, x, y, z).toRotationMatrix();
  return pose;
}

// Joint name -> index into the message's lists; a repeated name keeps its last index.
std::unordered_map<std::string, std::size_t> JointIndex(
    const sensor_msgs::msg::JointState& joint_state) {
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < joint_state.name.size(); ++i) index[joint_state.name[i]] = i;
  return index;
}

}  // namespace

bool IsExcludedArmLink(const std::string& link_name) {
  return link_name == "base_link" || link_name == "arm_base_link";
}

bool ArmModel::InitUrdf(const std::string& urdf_path) {
  // A file that does not parse leaves an earlier model in place.
  urdf::ModelInterfaceSharedPtr model = ParseUrdfFile(urdf_path);
  if (!model) {
    LOG_ERROR("Failed to parse urdf file: %s", utils::MaskCredentials(urdf_path).c_str());
    return false;
  }
  urdf_model = std::move(model);
  if (!TreeFromUrdfModel(*urdf_model, kdl_tree)) {
    LOG_ERROR("Failed to construct kdl tree from urdf model");
    return false;
  }
  if (!PreloadLinkGeometries()) {
    LOG_ERROR("Failed to preload link collision geometries from urdf");
    return false;
  }
  urdf_loaded = true;
  return true;
}

bool ArmModel::PreloadLinkGeometries() {
  link_geometries.clear();
  if (!urdf_model) return false;
  for (const auto& [name, link] : urdf_model->links_) {
    if (IsExcludedArmLink(name)) continue;
    KDL::Chain chain;
    if (!kdl_tree.getChain(kArmRootLink, name, chain)) {
      LOG_ERROR("Failed to get chain from %s to %s during preload", kArmRootLink, name.c_str());
      return false;
    }
    const std::vector<urdf::CollisionSharedPtr> elements = CollisionElements(*link);
    if (elements.empty()) {
      LOG_ERROR("Link %s has no collision geometry", name.c_str());
      return false;
    }
    std::vector<CachedCollisionGeometry> shapes;
    for (const urdf::CollisionSharedPtr& element : elements) {
      CachedCollisionGeometry shape;
      if (!ParseCollisionToCached(element, name, shape)) return false;
      shapes.push_back(shape);
    }
    link_geometries[name] = shapes;
    LOG_INFO("Preloaded %zu collision shape(s) for link: %s", shapes.size(), name.c_str());
  }
  LOG_INFO("Preloaded collision geometries for %zu links", link_geometries.size());
  return true;
}

bool ArmModel::GetArmLinksInRootFrame(const sensor_msgs::msg::JointState& joint_state,
                                      std::vector<ArmLink>& links) const {
  links.clear();
  if (!urdf_loaded || !urdf_model) {
    LOG_ERROR("URDF not loaded, call InitUrdf first");
    return false;
  }
  const std::unordered_map<std::string, std::size_t> index = JointIndex(joint_state);
  for (const auto& entry : urdf_model->links_) {
    const std::string& name = entry.first;
    if (IsExcludedArmLink(name)) continue;
    KDL::Chain chain;
    if (!kdl_tree.getChain(kArmRootLink, name, chain)) {
      LOG_ERROR("Failed to get chain from %s to %s", kArmRootLink, name.c_str());
      return false;
    }
    KDL::JntArray positions(chain.getNrOfJoints());
    unsigned next = 0;
    for (const KDL::Segment& segment : chain.segments) {
      const KDL::Joint& joint = segment.getJoint();
      if (joint.getType() == KDL::Joint::None) continue;
      const auto found = index.find(joint.getName());
      if (found == index.end() || found->second >= joint_state.position.size()) {
        LOG_ERROR("Joint value missing for %s while processing link %s", joint.getName().c_str(),
                  name.c_str());
        return false;
      }
      positions(next++) = joint_state.position[found->second];
    }
    KDL::ChainFkSolverPos_recursive solver(chain);
    KDL::Frame frame;
    if (solver.JntToCart(positions, frame) < 0) {
      LOG_ERROR("FK solver failed for link: %s", name.c_str());
      return false;
    }
    const auto cached = link_geometries.find(name);
    if (cached == link_geometries.end() || cached->second.empty()) {
      LOG_ERROR("No cached collision geometry for link: %s", name.c_str());
      return false;
    }
    ArmLink link{name, ToIsometry(frame), cached->second};
    for (CachedCollisionGeometry& shape : link.geometries) shape.origin = link.pose * shape.origin;
    links.push_back(std::move(link));
  }
  return true;
}

}  // namespace nuvexia::perception::toilet_status_points
