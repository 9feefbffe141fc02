// The scene conditions' model against the node's view of it: the lidar mount
// the node is told, the pose TF reports and the node's arm-base alignment
// put the rendered compartment and arm where the scene has them, and a pose
// TF does not know leaves the cloud off by the robot's offset (for the
// registration to correct).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <pcl/common/transforms.h>

#include "app_support.h"
#include "fixture_lidar/scene_conditions.h"

namespace status_points_test {
namespace {

namespace tsp = nuvexia::perception::toilet_status_points;
using fixture_lidar::Patch;

// Distance from `p` to the nearest patch whose rectangle (2 cm wider) holds
// its foot.
double DistanceToPatches(const Eigen::Vector3d& p, const std::vector<Patch>& patches) {
  double best = std::numeric_limits<double>::infinity();
  for (const Patch& q : patches) {
    const Eigen::Vector3d d = p - q.o;
    const double s = d.dot(q.e1), t = d.dot(q.e2);
    if (s < -0.02 || s > q.len1 + 0.02 || t < -0.02 || t > q.len2 + 0.02) continue;
    best = std::min(best, std::abs(d.dot(q.e1.cross(q.e2))));
  }
  return best;
}

// RMS distance of the frame's compartment points (the arm left out), carried
// by `template_T_lidar`, from the compartment's surfaces at the frame's angles.
double CompartmentRms(const fixture_lidar::LidarFrame& frame, const fixture_lidar::Compartment& c,
                      const fixture_lidar::FrameOptions& render, const Eigen::Matrix4f& pre) {
  fixture_lidar::Compartment scene = c;
  scene.lid.angle_deg = render.lid_deg;
  scene.seat.angle_deg = render.seat_deg;
  const std::vector<Patch> patches = fixture_lidar::AllPatches(scene);
  const Eigen::Isometry3d t(pre.cast<double>());
  double sum = 0.0;
  int n = 0;
  for (size_t i = 0; i < frame.cloud.size(); ++i) {
    if (frame.labels[i] < 0 || frame.labels[i] == fixture_lidar::kArm) continue;
    const auto& p = frame.cloud.points[i];
    const double d = DistanceToPatches(t * Eigen::Vector3d(p.x, p.y, p.z), patches);
    sum += std::isfinite(d) ? d * d : 1.0;
    ++n;
  }
  return n ? std::sqrt(sum / n) : NAN;
}

std::vector<tsp::ArmLink> Posed(std::vector<tsp::ArmLink> links, const Eigen::Isometry3d& e) {
  for (auto& link : links) {
    link.pose = e * link.pose;
    for (auto& g : link.geometries) g.origin = e * g.origin;
  }
  return links;
}

// Share of the frame's arm points, carried by `pre`, that `links` do not
// account for (farther than 2 cm from every shape).
double ArmPointsLeft(const fixture_lidar::LidarFrame& frame, const Eigen::Matrix4f& pre,
                     const std::vector<tsp::ArmLink>& links) {
  pcl::PointCloud<pcl::PointXYZ> arm, carried, left;
  for (size_t i = 0; i < frame.cloud.size(); ++i) {
    if (frame.labels[i] != fixture_lidar::kArm) continue;
    const auto& p = frame.cloud.points[i];
    arm.push_back(pcl::PointXYZ(p.x, p.y, p.z));
  }
  pcl::transformPointCloud(arm, carried, pre);
  EXPECT_TRUE(tsp::ArmModel::RemoveArm(carried, links, left, 0.02f));
  return arm.empty() ? 1.0 : static_cast<double>(left.size()) / arm.size();
}

TEST(SceneModel, CloudAndArmLandWhereTheReportedPoseAndMountPutThem) {
  TempDir dir;
  fixture_lidar::TaskFolderOptions options;
  options.mapping_points = 4000;
  options.part_points = 1500;
  const fs::path folder = dir.path() / "compartment_a";
  const auto truth = fixture_lidar::WriteTaskFolder(folder.string(), options);
  for (const bool tf_knows : {true, false}) {
    SCOPED_TRACE(tf_knows ? "TF knows the offset" : "TF reports the mapping pose");
    fixture_lidar::SceneConditions c;
    c.noise_sigma = 0.002;
    c.mount_offset = Eigen::Vector3d(0.05, -0.1, 0.08);
    c.mount_tilt_deg = 3.0;
    c.robot_dx = 0.04;
    c.robot_dy = -0.03;
    c.robot_yaw_deg = 3.0;
    c.tf_knows_offset = tf_knows;
    const fixture_lidar::Scene scene = fixture_lidar::ScriptScene(options, truth, c);
    TestApp app;
    ASSERT_TRUE(app.SetUp(dir.path(), dir.path(), {scene.mount.xyz.begin(), scene.mount.xyz.end()},
                          {scene.mount.wxyz.begin(), scene.mount.wxyz.end()}));
    auto& engine = *app.toilet_points_engine;
    ASSERT_TRUE(engine.SetCloudFolder(folder.string(), "open_lid"));
    const fixture_lidar::SceneFrame& f = scene.frames[25];  // mid-move, arm on the handle
    ASSERT_TRUE(f.truth.in_contact);
    const auto frame = fixture_lidar::RenderLidarFrame(truth.compartment, f.render);
    Eigen::Matrix4f pre;
    ASSERT_TRUE(engine.ComputePreTransform(scene.reported_world_T_base, pre));

    // The compartment: on its surfaces when TF knows the pose, off them by
    // the offset otherwise, and back on them once that offset is undone.
    // On a surface: within the range noise (along the ray) of it.
    const double on_surface = 2.0 * c.noise_sigma;
    const double rms = CompartmentRms(frame, truth.compartment, f.render, pre);
    const Eigen::Isometry3d reported_alignment =
        options.footprint_T_armbase.inverse() * options.map_T_footprint.inverse() *
        scene.reported_world_T_base * options.footprint_T_armbase;
    const Eigen::Isometry3d undo = scene.template_T_armbase * reported_alignment.inverse();
    const Eigen::Matrix4f corrected = undo.matrix().cast<float>() * pre;
    EXPECT_LT(CompartmentRms(frame, truth.compartment, f.render, corrected), on_surface);
    if (tf_knows) {
      EXPECT_LT(rms, on_surface);
    } else {
      EXPECT_GT(rms, 5.0 * on_surface);
    }

    // The arm: where the links posed by the node's alignment (from the
    // reported pose) put it, before any registration.
    std::vector<tsp::ArmLink> links;
    ASSERT_TRUE(engine.GetArmLinksInRootFrame(JointsOf(f.truth), links));
    EXPECT_LT(ArmPointsLeft(frame, pre, Posed(links, reported_alignment)), 0.03);
    if (!tf_knows) {
      // Where the arm really stands in the template frame is elsewhere.
      EXPECT_GT(ArmPointsLeft(frame, pre, Posed(links, scene.template_T_armbase)), 0.1);
    }
  }
}

}  // namespace
}  // namespace status_points_test
