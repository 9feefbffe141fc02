// Collision model of the robot arm, built from its URDF.
//
// At set-up every link's collision elements become spheres, boxes and
// cylinders in the link frame (meshes are replaced by an enclosing cylinder).
// Per request the joint state poses every link in the frame of the arm root
// link kArmRootLink, and RemoveArm drops cloud points on or near the arm.
//
// Failures are a false result plus ERROR lines through the process logger;
// nothing is thrown.
//
//   ArmModel arm;
//   if (!arm.InitUrdf(urdf_path)) ...;                  // once
//   std::vector<ArmLink> links;
//   if (arm.GetArmLinksInRootFrame(joint_state, links))  // per request
//     ArmModel::RemoveArm(cloud_in_root_frame, links, cloud_out, 0.05f);
#pragma once

#include <kdl/tree.hpp>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <sensor_msgs/msg/joint_state.hpp>
#include <urdf_model/model.h>
#include <urdf_world/types.h>

#include <map>
#include <string>
#include <vector>

#include "toilet_status_points/arm_model/collision_geometry.h"

namespace nuvexia::perception::toilet_status_points {

// Start of every kinematic chain; link poses are given in its frame.
inline constexpr const char* kArmRootLink = "QRM2-K610-B7N5D2P_base";

// Links of the mobile base that get neither shapes nor poses.
bool IsExcludedArmLink(const std::string& link_name);

class ArmModel {
 public:
  // Parses the URDF, builds the kinematic tree and caches every link's shapes.
  // Sets urdf_loaded on success; a failure leaves it as it was.
  bool InitUrdf(const std::string& urdf_path);

  // Refills link_geometries from urdf_model; every link but the excluded ones
  // must be reachable from the arm root and carry collision elements.
  bool PreloadLinkGeometries();

  // Fills out from one URDF collision element of link_name. Meshes become a
  // cylinder enclosing their bounding box. False (with ERROR lines) on bad input.
  static bool ParseCollisionToCached(const urdf::CollisionSharedPtr& collision,
                                     const std::string& link_name, CachedCollisionGeometry& out);

  // Poses every link (ascending name order) in the arm root frame from the
  // joint positions named in joint_state. On false, links holds the links
  // finished before the failing one.
  bool GetArmLinksInRootFrame(const sensor_msgs::msg::JointState& joint_state,
                              std::vector<ArmLink>& links) const;

  // cloud_out = the points of cloud_in (arm root frame) farther than margin
  // (metres) from every shape of links. NaN points are kept. Empty links give
  // an exact copy. False on a mesh shape without data or an unknown shape type.
  static bool RemoveArm(const pcl::PointCloud<pcl::PointXYZ>& cloud_in,
                        const std::vector<ArmLink>& links,
                        pcl::PointCloud<pcl::PointXYZ>& cloud_out, float margin);

  // Written only by InitUrdf and PreloadLinkGeometries; read-only afterwards.
  urdf::ModelInterfaceSharedPtr urdf_model;
  KDL::Tree kdl_tree{"root"};
  // Link name -> shapes with origin relative to the link frame.
  std::map<std::string, std::vector<CachedCollisionGeometry>> link_geometries;
  bool urdf_loaded = false;
};

}  // namespace nuvexia::perception::toilet_status_points
