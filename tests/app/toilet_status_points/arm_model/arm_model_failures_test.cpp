// Every way the arm model refuses a URDF, a mesh or a joint state: false, the
// exact first ERROR line, and no throw.
#include <gtest/gtest.h>

#include <fstream>

#include "fixture_urdf_arm/urdf_arm.h"
#include "test_support.h"
#include "toilet_status_points/arm_model/arm_model.h"

namespace nuvexia::perception::toilet_status_points {
namespace {

using arm_model_test::LogCapture;
using arm_model_test::MakeJointState;
namespace fx = fixture_urdf_arm;

constexpr const char* kPreloadFailed = "Failed to preload link collision geometries from urdf";
constexpr const char* kMeshUri = "package://fixture_arm_description/meshes/link2.stl";

std::string ReplaceAllText(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct UrdfCase {
  const char* name;
  std::string urdf;   // text of the edited URDF
  std::string first;  // first ERROR line; "{share}" stands for the package share folder
  std::string last;   // last ERROR line
};

std::vector<UrdfCase> UrdfCases() {
  const std::string arm = fx::ArmUrdfText();
  const std::string box = "<box size=\"0.1 0.1 0.3\"/></geometry>\n    </collision>";
  return {
      {"link without collision",
       fx::Replace(fx::Replace(arm, "<link name=\"link1\">\n    <collision>",
                               "<link name=\"link1\">\n    <visual>"),
                   box, "<box size=\"0.1 0.1 0.3\"/></geometry>\n    </visual>"),
       "Link link1 has no collision geometry", kPreloadFailed},
      {"no arm root link", fx::ReplaceAll(arm, fx::kArmRoot, "arm_root"),
       "Failed to get chain from QRM2-K610-B7N5D2P_base to arm_root during preload",
       kPreloadFailed},
      {"zero box edge", fx::Replace(arm, "0.1 0.1 0.3", "0.1 0 0.3"),
       "Invalid box collision on link: link1", kPreloadFailed},
      {"zero sphere radius", fx::Replace(arm, "sphere radius=\"0.05\"", "sphere radius=\"0\""),
       "Invalid sphere collision on link: link3", kPreloadFailed},
      {"zero cylinder length", fx::Replace(arm, "length=\"0.1\"", "length=\"0\""),
       "Invalid cylinder collision on link: QRM2-K610-B7N5D2P_base", kPreloadFailed},
      {"missing mesh", fx::Replace(arm, "meshes/link2.stl", "meshes/none.stl"),
       "Mesh file not found {share}/meshes/none.stl on link: link2", kPreloadFailed},
      {"package without path", fx::Replace(arm, kMeshUri, "package://fixture_arm_description"),
       "Mesh file not found package://fixture_arm_description on link: link2", kPreloadFailed},
      {"unknown package", fx::Replace(arm, kMeshUri, "package://no_such_package/meshes/link2.stl"),
       "Failed to resolve package URI package://no_such_package/meshes/link2.stl: ",
       kPreloadFailed},
      {"unreadable mesh", fx::Replace(arm, "meshes/link2.stl", "meshes/broken.stl"),
       "Failed to load mesh {share}/meshes/broken.stl: ", kPreloadFailed},
      {"mesh without vertices", fx::Replace(arm, "meshes/link2.stl", "meshes/empty.stl"),
       "Mesh {share}/meshes/empty.stl has empty vertices(0) or triangles(0)", kPreloadFailed},
      {"unparsable urdf", arm.substr(0, arm.size() / 2), "Failed to parse urdf file: {urdf}",
       "Failed to parse urdf file: {urdf}"},
  };
}

TEST(ArmModelFailures, BadUrdfOrMeshFailsInitWithItsText) {
  fx::PackagePrefix prefix;
  std::ofstream(prefix.Share() / "meshes/broken.stl") << "this is not a mesh\n";
  std::ofstream(prefix.Share() / "meshes/empty.stl") << "solid empty\nendsolid empty\n";
  for (const UrdfCase& c : UrdfCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = prefix.WriteUrdf("case.urdf", c.urdf).string();
    auto expand = [&](const std::string& text) {
      return ReplaceAllText(ReplaceAllText(text, "{share}", prefix.Share().string()), "{urdf}",
                            path);
    };
    ArmModel arm;
    LogCapture log;
    EXPECT_FALSE(arm.InitUrdf(path));
    EXPECT_FALSE(arm.urdf_loaded);
    const std::vector<std::string> errors = log.Errors();
    ASSERT_FALSE(errors.empty()) << log.All();
    // Texts that end in ": " carry an outside library's message after it.
    const std::string first = expand(c.first);
    if (first.back() == ' ') {
      EXPECT_EQ(errors.front().substr(0, first.size()), first);
    } else {
      EXPECT_EQ(errors.front(), first);
    }
    EXPECT_EQ(errors.back(), expand(c.last));
  }
}

TEST(ArmModelFailures, UnknownPackageAndUnreadableMeshNameTheirMesh) {
  fx::PackagePrefix prefix;
  std::ofstream(prefix.Share() / "meshes/broken.stl") << "this is not a mesh\n";
  const std::string arm = fx::ArmUrdfText();
  const std::string broken = (prefix.Share() / "meshes/broken.stl").string();
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {fx::Replace(arm, kMeshUri, "package://no_such_package/meshes/link2.stl"),
       {"Failed to resolve mesh path package://no_such_package/meshes/link2.stl on link: link2",
        kPreloadFailed}},
      {fx::Replace(arm, "meshes/link2.stl", "meshes/broken.stl"),
       {"Failed to load mesh triangles from " + broken + " on link: link2", kPreloadFailed}},
  };
  for (const auto& [urdf, tail] : cases) {
    ArmModel arm_model;
    LogCapture log;
    EXPECT_FALSE(arm_model.InitUrdf(prefix.WriteUrdf("case.urdf", urdf).string()));
    const std::vector<std::string> errors = log.Errors();
    ASSERT_EQ(errors.size(), 3u) << log.All();
    EXPECT_EQ(errors[1], tail[0]);
    EXPECT_EQ(errors[2], tail[1]);
  }
}

TEST(ArmModelFailures, JointStateWithoutAValueFailsAtThatLink) {
  fx::PackagePrefix prefix;
  ArmModel arm;
  ASSERT_TRUE(arm.InitUrdf(prefix.UrdfPath().string()));
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::vector<double> positions;
    std::string error;
    std::size_t links_before;  // links posed before the failing one
  };
  const Case cases[] = {
      {"joint3 not named",
       {"joint1", "joint2"},
       {0, 0},
       "Joint value missing for joint3 while processing link link3",
       3},
      {"fewer positions than names",
       {"joint1", "joint2", "joint3"},
       {0, 0},
       "Joint value missing for joint3 while processing link link3",
       3},
      {"only one position",
       {"joint1", "joint2", "joint3"},
       {0},
       "Joint value missing for joint2 while processing link link2",
       2},
      {"empty message", {}, {}, "Joint value missing for joint1 while processing link link1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ArmLink> links(7);
    LogCapture log;
    EXPECT_FALSE(arm.GetArmLinksInRootFrame(MakeJointState(c.names, c.positions), links));
    EXPECT_EQ(log.FirstError(), c.error);
    EXPECT_EQ(links.size(), c.links_before);
  }
}

TEST(ArmModelFailures, KinematicsBeforeASuccessfulInit) {
  fx::PackagePrefix prefix;
  ArmModel arm;
  std::vector<ArmLink> links(2);
  const auto state = MakeJointState({"joint1", "joint2", "joint3"}, {0, 0, 0});
  {
    LogCapture log;
    EXPECT_FALSE(arm.GetArmLinksInRootFrame(state, links));
    EXPECT_EQ(log.FirstError(), "URDF not loaded, call InitUrdf first");
    EXPECT_TRUE(links.empty());
  }
  // A failed load leaves the model unusable, not half loaded.
  EXPECT_FALSE(arm.InitUrdf((prefix.Share() / "urdf/missing.urdf").string()));
  LogCapture log;
  EXPECT_FALSE(arm.GetArmLinksInRootFrame(state, links));
  EXPECT_EQ(log.FirstError(), "URDF not loaded, call InitUrdf first");
}

TEST(ArmModelFailures, FailedReloadKeepsAWorkingModel) {
  fx::PackagePrefix prefix;
  ArmModel arm;
  ASSERT_TRUE(arm.InitUrdf(prefix.UrdfPath().string()));
  {
    LogCapture log;
    EXPECT_FALSE(arm.InitUrdf((prefix.Share() / "urdf/missing.urdf").string()));
  }
  std::vector<ArmLink> links;
  EXPECT_TRUE(
      arm.GetArmLinksInRootFrame(MakeJointState({"joint1", "joint2", "joint3"}, {0, 0, 0}), links));
  EXPECT_EQ(links.size(), 5u);
}

}  // namespace
}  // namespace nuvexia::perception::toilet_status_points
