// Removal of cloud points on the posed arm: distances to every shape kind at
// exact binary values (inside, at the margin, just beyond, NaN), the posed
// fixture arm, and the refusals of unusable shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixture_urdf_arm/urdf_arm.h"
#include "test_support.h"
#include "toilet_status_points/arm_model/arm_model.h"

namespace nuvexia::perception::toilet_status_points {
namespace {

namespace fx = fixture_urdf_arm;
using arm_model_test::LogCapture;
using arm_model_test::MakeJointState;
using Cloud = pcl::PointCloud<pcl::PointXYZ>;
using G = CachedCollisionGeometry;
using Eigen::Vector3d;

constexpr float kMargin = 0.125f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A shape placed by an exact quarter turn about z and a binary translation,
// so that every probe below is measured without rounding.
Eigen::Isometry3d Placement() {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.linear() << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  pose.translation() = Vector3d(1, 2, 0.5);
  return pose;
}

G Shape(int type, Eigen::Vector3f size) {
  G shape;
  shape.type = type;
  shape.size = size;
  shape.origin = Placement();
  return shape;
}

G TriangleMesh(std::vector<Eigen::Vector3f> vertices, std::vector<Eigen::Vector3i> triangles) {
  G shape = Shape(G::kMesh, Eigen::Vector3f::Zero());
  shape.vertices = std::make_shared<std::vector<Eigen::Vector3f>>(std::move(vertices));
  shape.triangles = std::make_shared<std::vector<Eigen::Vector3i>>(std::move(triangles));
  return shape;
}

pcl::PointXYZ At(const Vector3d& local) {
  const Eigen::Vector3f p = (Placement() * local).cast<float>();
  return pcl::PointXYZ(p.x(), p.y(), p.z());
}

bool Same(const pcl::PointXYZ& a, const pcl::PointXYZ& b) {
  return a.getVector3fMap() == b.getVector3fMap();
}

struct ShapeCase {
  const char* name;
  G shape;
  Vector3d inside;     // distance 0
  Vector3d at_margin;  // distance exactly kMargin
  Vector3d beyond;     // distance kMargin + 1 mm
};

std::vector<ShapeCase> ShapeCases() {
  const Eigen::Vector3f o(0, 0, 0), x(1, 0, 0), y(0, 1, 0), far_x(2, 0, 0);
  return {
      {"sphere", Shape(G::kSphere, {0.25f, 0, 0}), {0.125, 0, 0}, {0.375, 0, 0}, {0, 0.376, 0}},
      {"box x",
       Shape(G::kBox, {0.5f, 0.25f, 1}),
       {0.25, 0.125, 0.5},
       {0.375, 0, 0},
       {0, 0, -0.626}},
      {"box z, corner beyond",
       Shape(G::kBox, {0.5f, 0.25f, 1}),
       {0, 0, 0},
       {0.25, 0.125, 0.625},
       {-0.34, -0.215, 0}},
      {"cylinder side",
       Shape(G::kCylinder, {0.25f, 0.5f, 0}),
       {0, 0.25, 0.25},
       {0, -0.375, 0},
       {0.376, 0, 0.125}},
      {"cylinder cap",
       Shape(G::kCylinder, {0.25f, 0.5f, 0}),
       {0, 0, 0},
       {0.125, 0, 0.375},
       {0, 0, -0.376}},
      {"mesh face",
       TriangleMesh({o, x, y}, {{0, 1, 2}}),
       {0.25, 0.25, 0},
       {0.25, 0.25, 0.125},
       {0.25, 0.25, -0.126}},
      {"mesh vertex and edge",
       TriangleMesh({o, x, y}, {{0, 1, 2}}),
       {0.5, 0.5, 0},
       {-0.125, 0, 0},
       {0.5, -0.126, 0}},
      // Zero area: the distance is that of the nearest edge or vertex.
      {"collinear triangle",
       TriangleMesh({o, x, far_x}, {{0, 1, 2}}),
       {0.5, 0, 0},
       {1.5, 0.125, 0},
       {2.126, 0, 0}},
      {"point triangle",
       TriangleMesh({x, x, x}, {{0, 1, 2}}),
       {1, 0, 0},
       {1, 0, 0.125},
       {1, -0.126, 0}},
      // Triangles with indices out of range are skipped.
      {"bad indices skipped",
       TriangleMesh({o, x, y}, {{0, 1, 3}, {-1, 0, 1}, {0, 1, 2}}),
       {0.25, 0.25, 0},
       {0.25, 0.25, 0.125},
       {0.25, 0.25, -0.126}},
  };
}

TEST(RemoveArm, PointIsRemovedExactlyWhenWithinTheMargin) {
  for (const ShapeCase& c : ShapeCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<ArmLink> links = {{"L", Eigen::Isometry3d::Identity(), {c.shape}}};
    Cloud in;
    in.push_back(At(c.inside));
    in.push_back(At(c.at_margin));
    in.push_back(At(c.beyond));
    in.push_back(pcl::PointXYZ(kNaN, kNaN, kNaN));
    in.push_back(At(c.inside));
    in.back().z = kNaN;

    Cloud out;
    ASSERT_TRUE(ArmModel::RemoveArm(in, links, out, kMargin));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(Same(out[0], in[2]));
    EXPECT_TRUE(std::isnan(out[1].x));
    EXPECT_TRUE(std::isnan(out[2].z));
    EXPECT_EQ(out.width, 3u);
    EXPECT_EQ(out.height, 1u);

    // Inside counts for any margin from 0 up; a negative margin removes nothing.
    ASSERT_TRUE(ArmModel::RemoveArm(in, links, out, 0.0f));
    EXPECT_EQ(out.size(), 4u);
    ASSERT_TRUE(ArmModel::RemoveArm(in, links, out, -0.001f));
    EXPECT_EQ(out.size(), in.size());
  }
}

TEST(RemoveArm, EmptyLinkListGivesAnExactCopy) {
  Cloud in(3, 2, pcl::PointXYZ(1, 2, 3));
  in.header.frame_id = "lidar";
  in.header.stamp = 123456;
  in.is_dense = false;
  in.at(1, 1).x = kNaN;
  Cloud out(5, 1);
  ASSERT_TRUE(ArmModel::RemoveArm(in, {}, out, 0.05f));
  EXPECT_EQ(out.width, 3u);
  EXPECT_EQ(out.height, 2u);
  EXPECT_EQ(out.header.frame_id, "lidar");
  EXPECT_EQ(out.header.stamp, 123456u);
  EXPECT_FALSE(out.is_dense);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_TRUE(std::isnan(out.at(1, 1).x));
  EXPECT_TRUE(Same(out[0], in[0]));

  // In place, the input is read before the output is written.
  Cloud in_place = in;
  const std::vector<ArmLink> sphere = {
      {"L", Eigen::Isometry3d::Identity(), {Shape(G::kSphere, {0.25f, 0, 0})}}};
  ASSERT_TRUE(ArmModel::RemoveArm(in_place, sphere, in_place, 0.05f));
  EXPECT_EQ(in_place.size(), in.size());

  Cloud empty_out;
  const std::vector<ArmLink> links = {{"L", Eigen::Isometry3d::Identity(), {G()}}};
  ASSERT_TRUE(ArmModel::RemoveArm(Cloud(), links, empty_out, 0.05f));
  EXPECT_TRUE(empty_out.empty());
  EXPECT_EQ(empty_out.width, 0u);
}

// The fixture arm at joints (0, 0, 0), shapes placed by hand (arm root frame):
//   root cylinder r 0.08 about z, centre (0, 0, 0.05); link1 box 0.1 x 0.1 x 0.3
//   centre (0, 0, 0.25); link2 cylinder r sqrt(0.02)/2 along x, centre
//   (0.15, 0, 0.4); link3 sphere r 0.05 at (0.3, 0.1, 0.4); flange cylinder
//   r 0.04 along y from y 0.2 to 0.22 at (0.3, *, 0.4).
TEST(RemoveArm, PosedFixtureArm) {
  fx::PackagePrefix prefix;
  ArmModel arm;
  ASSERT_TRUE(arm.InitUrdf(prefix.UrdfPath().string()));
  std::vector<ArmLink> links;
  ASSERT_TRUE(
      arm.GetArmLinksInRootFrame(MakeJointState({"joint1", "joint2", "joint3"}, {0, 0, 0}), links));
  const double m = 0.05;
  const double link2_radius = 0.5 * std::sqrt(0.02);
  struct Probe {
    const char* shape;
    Vector3d centre;
    Vector3d surface;  // nearest surface point to the probes
    Vector3d out;      // outward unit direction there
  };
  const Probe probes[] = {
      {"root", {0, 0, 0.05}, {-0.08, 0, 0.05}, {-1, 0, 0}},
      {"link1", {0, 0, 0.25}, {-0.05, 0, 0.25}, {-1, 0, 0}},
      {"link2", {0.15, 0, 0.4}, {0.15, -link2_radius, 0.4}, {0, -1, 0}},
      {"link3", {0.3, 0.1, 0.4}, {0.35, 0.1, 0.4}, {1, 0, 0}},
      {"flange", {0.3, 0.21, 0.4}, {0.3, 0.22, 0.4}, {0, 1, 0}},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.shape);
    Cloud in;
    for (const Vector3d& v : {p.centre, Vector3d(p.surface + (m - 0.001) * p.out),
                              Vector3d(p.surface + (m + 0.001) * p.out)}) {
      in.push_back(pcl::PointXYZ(v.x(), v.y(), v.z()));
    }
    Cloud out;
    ASSERT_TRUE(ArmModel::RemoveArm(in, links, out, static_cast<float>(m)));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(Same(out[0], in[2]));
  }
}

TEST(RemoveArm, UnusableShapesFailAndKeepThePointsSoFar) {
  G empty_mesh = Shape(G::kMesh, Eigen::Vector3f::Zero());
  G no_triangles = TriangleMesh({{0, 0, 0}}, {});
  G unknown = Shape(9, Eigen::Vector3f::Ones());
  // A sphere in front claims the first point before the bad shape is reached.
  const G sphere = Shape(G::kSphere, {0.25f, 0, 0});
  const std::pair<G, std::string> cases[] = {
      {empty_mesh, "Mesh collision shape is empty on link: bad"},
      {no_triangles, "Mesh collision shape is empty on link: bad"},
      {unknown, "Unsupported collision shape type on link: bad"},
  };
  for (const auto& [shape, text] : cases) {
    const std::vector<ArmLink> links = {{"good", Eigen::Isometry3d::Identity(), {sphere}},
                                        {"bad", Eigen::Isometry3d::Identity(), {shape}}};
    Cloud in;
    in.push_back(At({0, 0, 0}));
    in.push_back(pcl::PointXYZ(kNaN, 0, 0));
    in.push_back(At({5, 0, 0}));
    Cloud out;
    LogCapture log;
    EXPECT_FALSE(ArmModel::RemoveArm(in, links, out, 0.05f));
    EXPECT_EQ(log.FirstError(), text);
    ASSERT_EQ(out.size(), 1u);  // the NaN point, accepted before the failing one
    EXPECT_TRUE(std::isnan(out[0].x));
  }
}

}  // namespace
}  // namespace nuvexia::perception::toilet_status_points
