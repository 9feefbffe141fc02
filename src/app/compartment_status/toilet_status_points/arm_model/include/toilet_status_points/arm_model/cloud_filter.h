// Vertex model of a robot from its URDF, and removal of the cloud points near it.
//
// Every link keeps the vertices of its collision geometry (or, without one,
// of its visual geometry) in the link frame: mesh vertices or box corners;
// spheres and cylinders add none. An extra mesh (the tool) can be fixed to
// the root link. Movable joints sit at the identity until updateTF supplies
// their parent-to-child transforms.
//
// Messages go straight to std::cout / std::cerr, one line each, prefixed
// "[CloudFilter] ". Nothing is thrown. The class holds no lock: callers that
// share one instance between threads serialise the calls.
//
//   CloudFilter filter;
//   if (!filter.init(urdf_path, tool_stl_path, 0.11)) ...;
//   auto kept = filter.removecloud(root_pose_in_cloud_frame, cloud);  // null on refusal
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <urdf_model/link.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace nuvexia::perception::toilet_status_points::cloud_filter {

// One parent-to-child transform: pose of the child frame in the parent frame.
struct TFTransform {
  std::string frame_id;
  std::string child_frame_id;
  Eigen::Isometry3d transform = Eigen::Isometry3d::Identity();
};

// One entry of the link table.
struct LinkInfo {
  std::string name;
  std::string parent;      // empty for the root link
  std::string joint_name;  // joint whose child this link is; empty for the root
  bool fixed = true;       // URDF fixed joint; true for the root
  Eigen::Isometry3d transform = Eigen::Isometry3d::Identity();  // joint origin
  std::vector<Eigen::Vector3d> vertices;                        // link frame
};

class CloudFilter {
 public:
  // Loads the URDF and the extra mesh (skipped when empty) from scratch.
  // distance: removal threshold in metres; 0, below or NaN means 0.05.
  bool init(const std::string& urdf_path, const std::string& extra_mesh_path, double distance);

  // Link table, joint transforms and vertices of the URDF's links.
  bool loadURDF(const std::string& urdf_path);
  // Vertices of one link's collision (else visual) geometry.
  void parseLinkGeometry(const urdf::LinkConstSharedPtr& link);
  // Appends transform · (scaled mesh vertices) to the root link.
  bool loadMesh(const std::string& path, const Eigen::Vector3d& scale,
                const Eigen::Isometry3d& transform);

  // Pose of the link frame in the root link frame (identity for unknown links).
  Eigen::Isometry3d getLinkWorldTF(const std::string& link);
  std::string getParentLink(const std::string& link) const;
  // All link names, in the hash map's order.
  std::vector<std::string> getLinkList() const;

  // Takes the transforms of movable joints; refuses unknown children, a
  // frame_id other than the recorded parent, and fixed links.
  void updateTF(const std::vector<TFTransform>& tfs);

  // The points of cloud farther than the threshold from every vertex, with T
  // the pose of the root link in the cloud frame. NaN points are dropped.
  // Null before init and for an empty cloud.
  pcl::PointCloud<pcl::PointXYZ>::Ptr removecloud(const Eigen::Isometry3d& T,
                                                  const pcl::PointCloud<pcl::PointXYZ>::Ptr& cloud);

  // The model; written by init, loadURDF, loadMesh and updateTF only.
  std::unordered_map<std::string, LinkInfo> links;
  std::unordered_map<std::string, TFTransform> dynamic_tfs;  // by child link
  std::string root_link;
  double distance_threshold = 0.05;  // metres
  std::string mesh_base_dir;         // folder of relative mesh paths
  bool initialized = false;

 private:
  std::vector<Eigen::Vector3d> WorldVertices(const Eigen::Isometry3d& T);
};

}  // namespace nuvexia::perception::toilet_status_points::cloud_filter
