#include "toilet_status_points/arm_model/urdf_to_kdl.h"

#include <kdl/frames.hpp>
#include <kdl/joint.hpp>
#include <kdl/segment.hpp>
#include <urdf_model/joint.h>
#include <urdf_model/link.h>

#include <vector>

namespace nuvexia::perception::toilet_status_points {
namespace {

KDL::Frame ToKdlFrame(const urdf::Pose& pose) {
  const urdf::Rotation& r = pose.rotation;
  return KDL::Frame(KDL::Rotation::Quaternion(r.x, r.y, r.z, r.w),
                    KDL::Vector(pose.position.x, pose.position.y, pose.position.z));
}

// The joint sits at the joint origin; its axis is given in the joint frame by
// the URDF and in the parent link frame by KDL.
KDL::Joint ToKdlJoint(const urdf::Joint& joint) {
  const KDL::Frame origin = ToKdlFrame(joint.parent_to_joint_origin_transform);
  const KDL::Vector axis = origin.M * KDL::Vector(joint.axis.x, joint.axis.y, joint.axis.z);
  switch (joint.type) {
    case urdf::Joint::REVOLUTE:
    case urdf::Joint::CONTINUOUS:
      return KDL::Joint(joint.name, origin.p, axis, KDL::Joint::RotAxis);
    case urdf::Joint::PRISMATIC:
      return KDL::Joint(joint.name, origin.p, axis, KDL::Joint::TransAxis);
    default:
      return KDL::Joint(joint.name, KDL::Joint::None);
  }
}

}  // namespace

bool TreeFromUrdfModel(const urdf::ModelInterface& model, KDL::Tree& tree) {
  const urdf::LinkConstSharedPtr root = model.getRoot();
  if (!root) return false;
  tree = KDL::Tree(root->name);
  // Depth-first over the links, parents before children.
  std::vector<urdf::LinkConstSharedPtr> pending = {root};
  while (!pending.empty()) {
    const urdf::LinkConstSharedPtr link = pending.back();
    pending.pop_back();
    for (const urdf::LinkSharedPtr& child : link->child_links) {
      const urdf::JointSharedPtr& joint = child->parent_joint;
      if (!joint) return false;
      const KDL::Segment segment(child->name, ToKdlJoint(*joint),
                                 ToKdlFrame(joint->parent_to_joint_origin_transform));
      if (!tree.addSegment(segment, link->name)) return false;
      pending.push_back(child);
    }
  }
  return true;
}

}  // namespace nuvexia::perception::toilet_status_points
