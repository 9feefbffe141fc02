// Forward kinematics of the fixture arm against hand-computed link poses, the
// shapes the loader caches, and the joint kinds of the URDF to KDL conversion.
#include <gtest/gtest.h>

#include <cmath>

#include "fixture_urdf_arm/urdf_arm.h"
#include "test_support.h"
#include "toilet_status_points/arm_model/arm_model.h"

namespace nuvexia::perception::toilet_status_points {
namespace {

using arm_model_test::MakeJointState;
namespace fx = fixture_urdf_arm;

const std::vector<std::string> kJoints(fx::kJointNames.begin(), fx::kJointNames.end());

// Angle of the rotation between two rotation matrices, radians.
double AngleBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  return Eigen::AngleAxisd(a.transpose() * b).angle();
}

class ArmKinematics : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(arm_.InitUrdf(prefix_.UrdfPath().string())); }

  std::vector<ArmLink> Pose(const std::array<double, 3>& q) {
    std::vector<ArmLink> links;
    EXPECT_TRUE(arm_.GetArmLinksInRootFrame(MakeJointState(kJoints, {q[0], q[1], q[2]}), links));
    return links;
  }

  fx::PackagePrefix prefix_;
  ArmModel arm_;
};

TEST_F(ArmKinematics, LinkPosesMatchTheHandValues) {
  for (const fx::HandCase& hand : fx::HandCases()) {
    SCOPED_TRACE(::testing::Message()
                 << "joints " << hand.joints[0] << " " << hand.joints[1] << " " << hand.joints[2]);
    const std::vector<ArmLink> links = Pose(hand.joints);
    ASSERT_EQ(links.size(), hand.poses.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
      const fx::HandPose& expected = hand.poses[i];
      EXPECT_EQ(links[i].name, expected.link);
      EXPECT_LT((links[i].pose.translation() - expected.position).norm(), 1e-6) << expected.link;
      EXPECT_LT(AngleBetween(links[i].pose.linear(), expected.rotation), 1e-6) << expected.link;
    }
  }
}

TEST_F(ArmKinematics, RootIsIdentityAndShapesArePosedWithTheirLink) {
  const std::vector<ArmLink> links = Pose(fx::HandCases()[2].joints);
  ASSERT_FALSE(links.empty());
  EXPECT_EQ(links.front().name, fx::kArmRoot);
  EXPECT_TRUE(links.front().pose.matrix().isApprox(Eigen::Matrix4d::Identity(), 1e-12));
  for (const ArmLink& link : links) {
    const std::vector<CachedCollisionGeometry>& cached = arm_.link_geometries.at(link.name);
    ASSERT_EQ(link.geometries.size(), cached.size()) << link.name;
    for (std::size_t i = 0; i < cached.size(); ++i) {
      const Eigen::Matrix4d expected = (link.pose * cached[i].origin).matrix();
      EXPECT_TRUE(link.geometries[i].origin.matrix().isApprox(expected, 1e-12)) << link.name;
      EXPECT_EQ(link.geometries[i].type, cached[i].type);
      EXPECT_EQ(link.geometries[i].size, cached[i].size);
    }
  }
}

TEST_F(ArmKinematics, FixtureShapesAreCachedInTheLinkFrames) {
  using G = CachedCollisionGeometry;
  struct Expected {
    const char* link;
    int type;
    Eigen::Vector3f size;
    Eigen::Vector3d centre;
  };
  const Expected table[] = {
      {fx::kArmRoot, G::kCylinder, {0.08f, 0.1f, 0}, {0, 0, 0.05}},
      {"link1", G::kBox, {0.1f, 0.1f, 0.3f}, {0, 0, 0.15}},
      {"link2", G::kCylinder, {0.5f * std::sqrt(0.02f), 0.3f, 0}, {0.15, 0, 0}},
      {"link3", G::kSphere, {0.05f, 0, 0}, {0.1, 0, 0}},
      {"link6", G::kCylinder, {0.04f, 0.02f, 0}, {0.01, 0, 0}},
  };
  ASSERT_EQ(arm_.link_geometries.size(), std::size(table));
  for (const Expected& e : table) {
    const std::vector<G>& shapes = arm_.link_geometries.at(e.link);
    ASSERT_EQ(shapes.size(), 1u) << e.link;
    EXPECT_EQ(shapes[0].type, e.type) << e.link;
    EXPECT_TRUE(shapes[0].size.isApprox(e.size, 1e-6f))
        << e.link << ": " << shapes[0].size.transpose();
    EXPECT_LT((shapes[0].origin.translation() - e.centre).norm(), 1e-6) << e.link;
    EXPECT_EQ(shapes[0].vertices, nullptr);
    EXPECT_EQ(shapes[0].triangles, nullptr);
  }
  // The mesh cylinder and the flange both lie along their link's x axis.
  for (const char* link : {"link2", "link6"}) {
    const Eigen::Vector3d axis = arm_.link_geometries.at(link)[0].origin.linear().col(2);
    EXPECT_NEAR(std::abs(axis.x()), 1.0, 1e-6) << link;
  }
}

TEST_F(ArmKinematics, RepeatedJointNameUsesTheLaterValue) {
  std::vector<ArmLink> links;
  ASSERT_TRUE(arm_.GetArmLinksInRootFrame(
      MakeJointState({"joint1", "joint2", "joint3", "joint1"}, {0.0, 0.0, 0.0, M_PI / 2}), links));
  const fx::HandCase& quarter_turn = fx::HandCases()[1];  // joint1 = pi/2
  ASSERT_EQ(links.size(), quarter_turn.poses.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    EXPECT_LT((links[i].pose.translation() - quarter_turn.poses[i].position).norm(), 1e-6)
        << links[i].name;
  }
}

// joint1 edited to other URDF joint kinds: where link1 lands for joint1 = 0.25
// (joint2 and joint3 at 0), and whether joint1 needs a value at all.
TEST(UrdfToKdl, JointKinds) {
  struct Case {
    const char* type;
    Eigen::Vector3d link1_position;
    double link1_turn_about_z;
    bool needs_value;
  };
  const Case cases[] = {
      {"continuous", {0, 0, 0.1}, 0.25, true},
      {"prismatic", {0, 0, 0.35}, 0.0, true},
      {"floating", {0, 0, 0.1}, 0.0, false},
  };
  fx::PackagePrefix prefix;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string text =
        fx::Replace(fx::ArmUrdfText(), "<joint name=\"joint1\" type=\"revolute\">",
                    std::string("<joint name=\"joint1\" type=\"") + c.type + "\">");
    ArmModel arm;
    ASSERT_TRUE(arm.InitUrdf(prefix.WriteUrdf(std::string(c.type) + ".urdf", text).string()));
    std::vector<ArmLink> links;
    ASSERT_TRUE(arm.GetArmLinksInRootFrame(MakeJointState(kJoints, {0.25, 0, 0}), links));
    ASSERT_EQ(links[1].name, "link1");
    EXPECT_LT((links[1].pose.translation() - c.link1_position).norm(), 1e-9);
    const Eigen::Matrix3d turn =
        Eigen::AngleAxisd(c.link1_turn_about_z, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    EXPECT_LT(AngleBetween(links[1].pose.linear(), turn), 1e-9);

    arm_model_test::LogCapture log;
    EXPECT_EQ(arm.GetArmLinksInRootFrame(MakeJointState({"joint2", "joint3"}, {0, 0}), links),
              !c.needs_value);
  }
}

}  // namespace
}  // namespace nuvexia::perception::toilet_status_points
