// The URDF vertex cloud filter: the model it loads (box corners, meshes by
// package, relative and absolute path, visual-only links, the tool), its
// refusals, joint transforms, and the points it removes.
#include "toilet_status_points/arm_model/cloud_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "fixture_urdf_arm/urdf_arm.h"
#include "test_support.h"

namespace nuvexia::perception::toilet_status_points::cloud_filter {
namespace {

namespace fs = std::filesystem;
namespace fx = fixture_urdf_arm;
using arm_model_test::StreamCapture;
using Cloud = pcl::PointCloud<pcl::PointXYZ>;
using Eigen::Vector3d;

constexpr const char* kMeshUri = "package://fixture_arm_description/meshes/link2.stl";

bool StartsWithLine(const std::string& text, const std::string& start) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

Cloud::Ptr MakeCloud(const std::vector<Vector3d>& points) {
  Cloud::Ptr cloud(new Cloud);
  for (const Vector3d& p : points) cloud->push_back(pcl::PointXYZ(p.x(), p.y(), p.z()));
  return cloud;
}

class CloudFilterTest : public ::testing::Test {
 protected:
  // init with the URDF text written into the package; output captured.
  bool Init(const std::string& urdf, const std::string& tool, double distance) {
    const std::string path = prefix_.WriteUrdf("case.urdf", urdf).string();
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    const bool ok = filter_.init(path, tool, distance);
    out_ = out.Text();
    err_ = err.Text();
    return ok;
  }
  bool InitFixture() { return Init(fx::ArmUrdfText(), prefix_.ToolPath().string(), 0.11); }

  fx::PackagePrefix prefix_;
  CloudFilter filter_;
  std::string out_, err_;
};

TEST_F(CloudFilterTest, LoadsTheFixtureArmAndTheTool) {
  ASSERT_TRUE(InitFixture()) << err_;
  const std::string tool = prefix_.ToolPath().string();
  EXPECT_TRUE(StartsWithLine(out_, "[CloudFilter] Loaded extra STL: " + tool + " (")) << out_;
  EXPECT_TRUE(StartsWithLine(out_, "[CloudFilter] Loaded STL for link link2: ")) << out_;
  for (const char* line : {"[CloudFilter] Init success! ", "  Root link: base_link",
                           "  Total links: 7", "  Distance threshold: 0.11m"}) {
    EXPECT_NE(out_.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << out_;
  }
  EXPECT_EQ(err_, "");
  EXPECT_TRUE(filter_.initialized);
  EXPECT_EQ(filter_.root_link, "base_link");
  // Box corners, mesh vertices and the tool (on the root); none for spheres and cylinders.
  EXPECT_EQ(filter_.links.at("link1").vertices.size(), 8u);
  EXPECT_FALSE(filter_.links.at("link2").vertices.empty());
  EXPECT_FALSE(filter_.links.at("base_link").vertices.empty());
  for (const char* bare : {"arm_base_link", "QRM2-K610-B7N5D2P_base", "link3", "link6"}) {
    EXPECT_TRUE(filter_.links.at(bare).vertices.empty()) << bare;
  }
  for (const Vector3d& v : filter_.links.at("link2").vertices) {
    EXPECT_TRUE(v.x() >= -1e-6 && v.x() <= 0.3 + 1e-6 && std::abs(v.y()) <= 0.05 + 1e-6) << v;
  }
}

TEST_F(CloudFilterTest, NonPositiveOrNaNDistanceMeansFiveCentimetres) {
  for (double distance : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    ASSERT_TRUE(Init(fx::ArmUrdfText(), "", distance));
    EXPECT_EQ(filter_.distance_threshold, 0.05);
    EXPECT_NE(out_.find("  Distance threshold: 0.05m\n"), std::string::npos) << out_;
  }
}

TEST_F(CloudFilterTest, BoxCornersStartLowAndRunXThenYThenZ) {
  ASSERT_TRUE(Init(fx::Replace(fx::ArmUrdfText(), "0.1 0.1 0.3", "0.2 0.1 0.4"), "", 0.1));
  const std::vector<Vector3d>& corners = filter_.links.at("link1").vertices;
  ASSERT_EQ(corners.size(), 8u);
  for (int n = 0; n < 8; ++n) {
    // The element origin lifts the box by 0.15.
    const Vector3d expected((n & 1) ? 0.1 : -0.1, (n & 2) ? 0.05 : -0.05,
                            ((n & 4) ? 0.2 : -0.2) + 0.15);
    EXPECT_LT((corners[n] - expected).norm(), 1e-12) << n << ": " << corners[n].transpose();
  }
}

TEST_F(CloudFilterTest, VisualGeometryStandsInForAMissingCollision) {
  const std::string text =
      fx::Replace(fx::Replace(fx::ArmUrdfText(), "<link name=\"link1\">\n    <collision>",
                              "<link name=\"link1\">\n    <visual>"),
                  "<box size=\"0.1 0.1 0.3\"/></geometry>\n    </collision>",
                  "<box size=\"0.1 0.1 0.3\"/></geometry>\n    </visual>");
  ASSERT_TRUE(Init(text, "", 0.1));
  EXPECT_EQ(filter_.links.at("link1").vertices.size(), 8u);
}

TEST_F(CloudFilterTest, MeshFileNames) {
  // A folder outside the package with the URDF and a meshes/ folder beside it.
  const fs::path dir = prefix_.root() / "loose";
  fs::create_directories(dir / "meshes");
  fs::copy_file(prefix_.MeshPath(), dir / "meshes/link2.stl");
  std::ofstream(dir / "meshes/broken.stl") << "this is not a mesh\n";
  // Assimp reads this one without a vertex, and so does the STL reader after it.
  std::ofstream(dir / "meshes/empty.stl") << "solid empty\nendsolid empty\n";
  struct Case {
    const char* file_name;
    bool has_vertices;
    std::vector<std::string> err_starts;
  };
  const Case cases[] = {
      {"meshes/link2.stl", true, {}},
      {"/no_such_dir/link2.stl", false, {"[CloudFilter] STL not found: /no_such_dir/link2.stl"}},
      {"package://no_such_package/meshes/link2.stl",
       false,
       {"[CloudFilter] Failed to resolve package 'no_such_package': ",
        "[CloudFilter] STL not found: " +
            (dir / "package://no_such_package/meshes/link2.stl").string()}},
      {"package://fixture_arm_description",
       false,
       {"[CloudFilter] STL not found: " + (dir / "package://fixture_arm_description").string()}},
      {"meshes/broken.stl", false, {"[CloudFilter] Load STL failed: "}},
      {"meshes/empty.stl",
       false,
       {"[CloudFilter] Warning: mesh has 0 vertices after Assimp/PCL loading: " +
        (dir / "meshes/empty.stl").string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    std::ofstream(dir / "arm.urdf") << fx::Replace(fx::ArmUrdfText(), kMeshUri, c.file_name);
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    ASSERT_TRUE(filter_.init((dir / "arm.urdf").string(), "", 0.1));
    EXPECT_EQ(filter_.links.at("link2").vertices.empty(), !c.has_vertices);
    for (const std::string& start : c.err_starts) {
      EXPECT_TRUE(StartsWithLine(err.Text(), start)) << start << "\n" << err.Text();
    }
    if (c.err_starts.empty()) {
      EXPECT_EQ(err.Text(), "");
    }
    // Every file that was read reports its vertex count; unreadable ones do not.
    const bool read = c.has_vertices || std::string(c.file_name) == "meshes/empty.stl";
    EXPECT_EQ(StartsWithLine(out.Text(), "[CloudFilter] Loaded STL for link link2: "), read)
        << out.Text();
    if (!c.has_vertices && read) {
      EXPECT_TRUE(
          StartsWithLine(out.Text(), "[CloudFilter] Loaded STL for link link2: 0 vertices"));
    }
  }
}

TEST_F(CloudFilterTest, SpheresAndCylindersNeedTheTool) {
  std::string text = fx::Replace(fx::ArmUrdfText(), "<box size=\"0.1 0.1 0.3\"/>",
                                 "<cylinder radius=\"0.05\" length=\"0.3\"/>");
  text = fx::Replace(text, std::string("<mesh filename=\"") + kMeshUri + "\"/>",
                     "<sphere radius=\"0.1\"/>");
  EXPECT_FALSE(Init(text, "", 0.1));
  EXPECT_EQ(err_, "[CloudFilter] Init failed: no geometry in URDF!\n");
  EXPECT_FALSE(filter_.initialized);
  EXPECT_TRUE(Init(text, prefix_.ToolPath().string(), 0.1)) << err_;
}

TEST_F(CloudFilterTest, InitFailures) {
  const std::string missing = (prefix_.Share() / "meshes/none.stl").string();
  const std::string broken = (prefix_.Share() / "meshes/broken.stl").string();
  std::ofstream(broken) << "this is not a mesh\n";
  const std::string urdf = prefix_.UrdfPath().string();
  const std::string absent_urdf = (prefix_.Share() / "urdf/absent.urdf").string();
  struct Case {
    std::string urdf, tool;
    std::string first_start, second;
  };
  const Case cases[] = {
      {absent_urdf, "", "[CloudFilter] Failed to load URDF: " + absent_urdf,
       "[CloudFilter] Init failed: load URDF error!"},
      {urdf, missing, "[CloudFilter] Mesh not found: " + missing,
       "[CloudFilter] Init failed: load extra mesh error!"},
      {urdf, broken,
       "[CloudFilter] Load mesh failed: ", "[CloudFilter] Init failed: load extra mesh error!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_start);
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    EXPECT_FALSE(filter_.init(c.urdf, c.tool, 0.1));
    EXPECT_FALSE(filter_.initialized);
    // urdfdom adds its own reason to stderr; only the filter's lines count here.
    std::vector<std::string> lines;
    std::istringstream text(err.Text());
    for (std::string line; std::getline(text, line);) {
      if (line.rfind("[CloudFilter] ", 0) == 0) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2u) << err.Text();
    const std::string& first = lines[0];
    const std::string& second = lines[1];
    EXPECT_EQ(first.substr(0, c.first_start.size()), c.first_start) << err.Text();
    EXPECT_EQ(second, c.second) << err.Text();
    StreamCapture quiet(std::cerr);
    EXPECT_EQ(filter_.removecloud(Eigen::Isometry3d::Identity(), MakeCloud({{0, 0, 0}})), nullptr);
  }
}

TEST_F(CloudFilterTest, JointTransforms) {
  {
    StreamCapture err(std::cerr);
    filter_.updateTF({{"QRM2-K610-B7N5D2P_base", "link1", Eigen::Isometry3d::Identity()}});
    EXPECT_EQ(err.Text(), "[CloudFilter] updateTF failed: not initialized!\n");
  }
  ASSERT_TRUE(InitFixture());
  // Movable joints sit at the identity, fixed ones at their origin.
  auto position = [&](const std::string& link) -> Vector3d {
    return filter_.getLinkWorldTF(link).translation();
  };
  EXPECT_LT((position("link1") - Vector3d(0.1, 0, 0.2)).norm(), 1e-12);
  EXPECT_LT((position("link6") - Vector3d(0.3, 0, 0.2)).norm(), 1e-12);

  const Eigen::Isometry3d moved =
      Eigen::Translation3d(0, 0, 0.1) * Eigen::AngleAxisd(M_PI / 2, Vector3d::UnitZ());
  const std::pair<TFTransform, std::string> refused[] = {
      {{"link3", "link6", moved}, "[CloudFilter] updateTF: ignore fixed link - link6"},
      {{"", "base_link", moved}, "[CloudFilter] updateTF: ignore fixed link - base_link"},
      {{"link2", "link1", moved},
       "[CloudFilter] updateTF: frame_id mismatch - expected QRM2-K610-B7N5D2P_base, got link2"},
      {{"link2", "nope", moved}, "[CloudFilter] updateTF: child_frame_id not found - nope"},
  };
  for (const auto& [tf, text] : refused) {
    StreamCapture err(std::cerr);
    filter_.updateTF({tf});
    EXPECT_EQ(err.Text(), text + "\n");
  }
  EXPECT_LT((position("link1") - Vector3d(0.1, 0, 0.2)).norm(), 1e-12);
  EXPECT_LT((position("link6") - Vector3d(0.3, 0, 0.2)).norm(), 1e-12);

  StreamCapture out(std::cout);
  filter_.updateTF({{"QRM2-K610-B7N5D2P_base", "link1", moved}});
  EXPECT_EQ(out.Text(), "[CloudFilter] Updated TF: QRM2-K610-B7N5D2P_base → link1\n");
  EXPECT_LT((position("link1") - Vector3d(0.1, 0, 0.3)).norm(), 1e-12);
  EXPECT_LT((position("link6") - Vector3d(0.1, 0.2, 0.3)).norm(), 1e-12);

  EXPECT_EQ(filter_.getParentLink("link1"), "QRM2-K610-B7N5D2P_base");
  EXPECT_EQ(filter_.getParentLink("base_link"), "");
  EXPECT_EQ(filter_.getParentLink("nope"), "");
  EXPECT_EQ(filter_.getLinkList().size(), 7u);
  StreamCapture err(std::cerr);
  EXPECT_TRUE(filter_.getLinkWorldTF("nope").matrix().isIdentity());
  EXPECT_EQ(err.Text(), "[CloudFilter] Link not found: nope\n");
}

TEST_F(CloudFilterTest, RemovesPointsCloserThanTheThreshold) {
  // One link: a 0.5 m cube at the root, corners at +-0.25.
  const std::string cube =
      "<robot name=\"cube\"><link name=\"base\"><collision><geometry>"
      "<box size=\"0.5 0.5 0.5\"/></geometry></collision></link></robot>";
  ASSERT_TRUE(Init(cube, "", 0.25));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double shift : {0.0, 1.0}) {
    SCOPED_TRACE(shift);
    const Cloud::Ptr cloud = MakeCloud({{shift + 0.5, 0.25, 0.25},  // exactly 0.25 from a corner
                                        {shift + 0.49, 0.25, 0.25},
                                        {nan, 0, 0},
                                        {shift + 5, 5, 5}});
    StreamCapture out(std::cout);
    const Cloud::Ptr kept =
        filter_.removecloud(Eigen::Isometry3d(Eigen::Translation3d(shift, 0, 0)), cloud);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->size(), 2u);
    EXPECT_EQ((*kept)[0].x, (*cloud)[0].x);
    EXPECT_EQ((*kept)[1].x, (*cloud)[3].x);
    EXPECT_EQ(out.Text(),
              "[CloudFilter] removecloud done: \n  Input points: 4\n  Output points: 2\n"
              "  Removed points: 2\n");
  }
  StreamCapture err(std::cerr);
  EXPECT_EQ(filter_.removecloud(Eigen::Isometry3d::Identity(), Cloud::Ptr(new Cloud)), nullptr);
  EXPECT_EQ(filter_.removecloud(Eigen::Isometry3d::Identity(), nullptr), nullptr);
  const std::string refusal = "[CloudFilter] removecloud failed: empty input cloud!\n";
  EXPECT_EQ(err.Text(), refusal + refusal);
}

TEST(CloudFilter, RemovecloudBeforeInitIsNull) {
  CloudFilter filter;
  StreamCapture err(std::cerr);
  EXPECT_EQ(filter.removecloud(Eigen::Isometry3d::Identity(), MakeCloud({{0, 0, 0}})), nullptr);
  EXPECT_EQ(err.Text(), "[CloudFilter] removecloud failed: not initialized!\n");
}

TEST_F(CloudFilterTest, FixtureArmLinksAreFilteredWhereTheyStand) {
  ASSERT_TRUE(InitFixture());
  // link1 sits at (0.1, 0, 0.2) before any joint transform; its lowest corner
  // is at (0.05, -0.05, 0.2). The tool's top corner is at (0.03, 0.03, 0.12).
  const Cloud::Ptr cloud = MakeCloud({{0.05, -0.05, 0.25}, {0.03, 0.03, 0.2}, {1, 1, 1}});
  StreamCapture out(std::cout);
  const Cloud::Ptr kept = filter_.removecloud(Eigen::Isometry3d::Identity(), cloud);
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].x, 1.0f);
}

}  // namespace
}  // namespace nuvexia::perception::toilet_status_points::cloud_filter
