// Collision elements to cached shapes: mesh to cylinder reduction (axis,
// radius, length, placement, ties, flat and point-like meshes) and the
// refusals of malformed elements.
#include <gtest/gtest.h>
#include <urdf_model/link.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "fixture_urdf_arm/stl_writer.h"
#include "fixture_urdf_arm/urdf_arm.h"
#include "test_support.h"
#include "toilet_status_points/arm_model/arm_model.h"
#include "toilet_status_points/arm_model/shape_distance.h"

namespace nuvexia::perception::toilet_status_points {
namespace {

namespace fs = std::filesystem;
namespace fx = fixture_urdf_arm;
using arm_model_test::LogCapture;
using Eigen::Vector3d;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "arm_mesh_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

urdf::CollisionSharedPtr Collision(urdf::GeometrySharedPtr geometry, const urdf::Pose& origin) {
  auto collision = std::make_shared<urdf::Collision>();
  collision->geometry = std::move(geometry);
  collision->origin = origin;
  return collision;
}

urdf::CollisionSharedPtr MeshCollision(const fs::path& file, const urdf::Pose& origin,
                                       const Vector3d& scale = Vector3d::Ones()) {
  auto mesh = std::make_shared<urdf::Mesh>();
  mesh->filename = file.string();
  mesh->scale = urdf::Vector3(scale.x(), scale.y(), scale.z());
  return Collision(mesh, origin);
}

// A collision frame moved by (0.5, 0, 0) and turned 90 degrees about z.
urdf::Pose TurnedOrigin() {
  urdf::Pose pose;
  pose.position = urdf::Vector3(0.5, 0, 0);
  pose.rotation.setFromRPY(0, 0, M_PI / 2);
  return pose;
}

Eigen::Isometry3d TurnedIsometry() {
  return Eigen::Translation3d(0.5, 0, 0) * Eigen::AngleAxisd(M_PI / 2, Vector3d::UnitZ());
}

TEST(MeshReduction, BoxMeshesBecomeEnclosingCylinders) {
  struct Case {
    const char* name;
    Vector3d low, high, scale;
    Vector3d axis;  // in the mesh frame
    double radius, length;
  };
  const Case cases[] = {
      {"0.3 x 0.1 x 0.1",
       {0, -0.05, -0.05},
       {0.3, 0.05, 0.05},
       {1, 1, 1},
       {1, 0, 0},
       0.5 * std::sqrt(0.02),
       0.3},
      {"x ties with y",
       {0, 0, 0},
       {0.2, 0.2, 0.1},
       {1, 1, 1},
       {1, 0, 0},
       0.5 * std::sqrt(0.05),
       0.2},
      {"y ties with z",
       {0, 0, 0},
       {0.1, 0.2, 0.2},
       {1, 1, 1},
       {0, 1, 0},
       0.5 * std::sqrt(0.05),
       0.2},
      {"along z", {-0.1, 0.2, 1}, {0, 0.3, 1.4}, {1, 1, 1}, {0, 0, 1}, 0.5 * std::sqrt(0.02), 0.4},
      {"scaled along x",
       {0, 0, 0},
       {0.1, 0.2, 0.2},
       {3, 1, 1},
       {1, 0, 0},
       0.5 * std::sqrt(0.08),
       0.3},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.path() / "box.stl";
    ASSERT_TRUE(fx::WriteAsciiStl(file, fx::BoxTriangles(c.low, c.high)));
    CachedCollisionGeometry shape;
    ASSERT_TRUE(ArmModel::ParseCollisionToCached(MeshCollision(file, TurnedOrigin(), c.scale),
                                                 "link", shape));
    EXPECT_EQ(shape.type, CachedCollisionGeometry::kCylinder);
    EXPECT_NEAR(shape.size[0], c.radius, 1e-6);
    EXPECT_NEAR(shape.size[1], c.length, 1e-6);
    EXPECT_EQ(shape.size[2], 0.0f);
    EXPECT_EQ(shape.vertices, nullptr);
    EXPECT_EQ(shape.triangles, nullptr);

    const Eigen::Isometry3d frame = TurnedIsometry();
    const Vector3d low = c.low.cwiseProduct(c.scale);
    const Vector3d high = c.high.cwiseProduct(c.scale);
    EXPECT_LT((shape.origin.translation() - frame * ((low + high) / 2)).norm(), 1e-6);
    const Vector3d axis = shape.origin.linear().col(2);
    EXPECT_NEAR(std::abs(axis.dot(frame.linear() * c.axis)), 1.0, 1e-6);
    // Every corner of the box lies in the cylinder.
    for (int corner = 0; corner < 8; ++corner) {
      const Vector3d local((corner & 1) ? high.x() : low.x(), (corner & 2) ? high.y() : low.y(),
                           (corner & 4) ? high.z() : low.z());
      const Vector3d in_shape = shape.origin.inverse() * (frame * local);
      EXPECT_LE(CylinderDistance(in_shape.cast<float>(), shape.size), 1e-6f) << corner;
    }
  }
}

TEST(MeshReduction, FlatMeshIsValidPointLikeMeshFails) {
  TempDir dir;
  const fs::path flat = dir.path() / "flat.stl";
  ASSERT_TRUE(
      fx::WriteAsciiStl(flat, {{Vector3d(0, 0, 0), Vector3d(0.2, 0, 0), Vector3d(0.2, 0.2, 0)},
                               {Vector3d(0, 0, 0), Vector3d(0.2, 0.2, 0), Vector3d(0, 0.2, 0)}}));
  CachedCollisionGeometry shape;
  ASSERT_TRUE(ArmModel::ParseCollisionToCached(MeshCollision(flat, urdf::Pose()), "plate", shape));
  EXPECT_NEAR(shape.size[0], 0.1, 1e-6);
  EXPECT_NEAR(shape.size[1], 0.2, 1e-6);

  const fs::path point = dir.path() / "point.stl";
  const Vector3d p(0.1, 0.1, 0.1);
  ASSERT_TRUE(fx::WriteAsciiStl(point, {{p, p, p}, {p, p, p}}));
  LogCapture log;
  EXPECT_FALSE(ArmModel::ParseCollisionToCached(MeshCollision(point, urdf::Pose()), "dot", shape));
  EXPECT_EQ(log.FirstError(), "Failed to approximate mesh as cylinder for link: dot");
}

TEST(MeshReduction, PackageMeshOfTheFixtureArm) {
  fx::PackagePrefix prefix;
  CachedCollisionGeometry shape;
  auto mesh = std::make_shared<urdf::Mesh>();
  mesh->filename = "package://fixture_arm_description/meshes/link2.stl";
  ASSERT_TRUE(ArmModel::ParseCollisionToCached(Collision(mesh, urdf::Pose()), "link2", shape));
  EXPECT_NEAR(shape.size[0], 0.5 * std::sqrt(0.02), 1e-6);
  EXPECT_NEAR(shape.size[1], 0.3, 1e-6);
  EXPECT_LT((shape.origin.translation() - Vector3d(0.15, 0, 0)).norm(), 1e-6);
}

// A urdf geometry whose object does not match its kind.
struct MismatchedBox : urdf::Sphere {
  MismatchedBox() {
    radius = 1;
    type = BOX;
  }
};

TEST(CollisionElements, MalformedElementsAreRefused) {
  auto sphere = std::make_shared<urdf::Sphere>();
  sphere->radius = -1;
  auto cylinder = std::make_shared<urdf::Cylinder>();
  cylinder->radius = 0.1;  // length 0
  auto nameless_mesh = std::make_shared<urdf::Mesh>();
  auto nan_box = std::make_shared<urdf::Box>();
  nan_box->dim = urdf::Vector3(NAN, 1, 1);

  const std::pair<urdf::CollisionSharedPtr, std::string> cases[] = {
      {nullptr, "Link L has invalid collision geometry"},
      {Collision(nullptr, urdf::Pose()), "Link L has invalid collision geometry"},
      {Collision(sphere, urdf::Pose()), "Invalid sphere collision on link: L"},
      {Collision(cylinder, urdf::Pose()), "Invalid cylinder collision on link: L"},
      {Collision(nan_box, urdf::Pose()), "Invalid box collision on link: L"},
      {Collision(std::make_shared<MismatchedBox>(), urdf::Pose()),
       "Invalid box collision on link: L"},
      {Collision(nameless_mesh, urdf::Pose()), "Invalid mesh collision on link: L"},
  };
  for (const auto& [collision, text] : cases) {
    CachedCollisionGeometry shape;
    LogCapture log;
    EXPECT_FALSE(ArmModel::ParseCollisionToCached(collision, "L", shape)) << text;
    EXPECT_EQ(log.FirstError(), text);
  }
}

}  // namespace
}  // namespace nuvexia::perception::toilet_status_points
