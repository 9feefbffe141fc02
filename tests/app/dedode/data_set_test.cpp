#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "dedode/dedode_inference.h"
#include "fixture_keypoint_dataset/keypoint_dataset.h"
#include "test_support.h"

namespace nuvexia::perception::dedode {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

void ExpectHolds(const DataReader& r, const fixture::KeypointDataSet& set) {
  EXPECT_EQ(r.keypoints_cloud, set.points);
  ASSERT_EQ(r.keypoints_description.size(), set.descriptions.size());
  for (size_t i = 0; i < set.descriptions.size(); ++i) {
    EXPECT_EQ(r.keypoints_description[i], set.descriptions[i]) << i;
  }
  EXPECT_EQ(r.keypoints_conf, set.confs);
  EXPECT_EQ(r.plan_means, set.plan_means);
  EXPECT_EQ(r.plan_norms, set.plan_norms);
  ASSERT_TRUE(r.world_cloud);
  ASSERT_EQ(r.world_cloud->size(), set.world_cloud.size());
  for (size_t i = 0; i < set.world_cloud.size(); ++i) {
    EXPECT_EQ(r.world_cloud->points[i].getVector3fMap(), set.world_cloud[i]) << i;
  }
}

class DataSet : public ::testing::Test {
 protected:
  DedodeLoc loc_;
  dedode_test::ScratchDir scratch_{"dedode_data"};
  std::string root_ = (scratch_ / "root").string();
};

TEST_F(DataSet, PlainIdLoadsTheMappingDataFolderExactly) {
  fixture::KeypointDataSet set = fixture::SmallDataSet(5);
  Eigen::Matrix4f shift = Eigen::Matrix4f::Identity();
  shift.topRightCorner<3, 1>() << 0.25f, -1.5f, 3.0f;
  shift(0, 1) = 0.125f;
  set.shift = shift;
  fixture::WriteKeypointDataSet(fixture::MappingDataFolder(root_, "a1", "close"), set);
  loc_.config().toilet_data_path = root_;

  ASSERT_TRUE(loc_.ReadDataSet("a1", "close"));
  EXPECT_EQ(loc_.config().toilet_data_path, root_ + "/");  // kept for later requests
  const DataReader& r = *loc_.data_set_reader();
  EXPECT_EQ(fs::path(r.data_path), fs::canonical(root_) / "a1/mapping_data/close");
  ExpectHolds(r, set);
  EXPECT_EQ(r.shift, shift);
}

TEST_F(DataSet, AbsoluteIdLoadsTheDeployFolderWithTheCloudBesideIt) {
  const fixture::KeypointDataSet set = fixture::SmallDataSet(3);
  const std::string compartment = root_ + "/a1";
  fixture::WriteKeypointDataSet(fixture::DeployFolder(compartment, "close"), set);
  loc_.config().toilet_data_path = root_ + "/";

  ASSERT_TRUE(loc_.ReadDataSet(compartment, "close"));
  const DataReader& r = *loc_.data_set_reader();
  EXPECT_EQ(fs::path(r.data_path), fs::path(compartment) / "pcd/close/deploy");
  ExpectHolds(r, set);
  EXPECT_EQ(r.shift, Eigen::Matrix4f::Identity());  // no shift.yaml
}

TEST_F(DataSet, BrokenSetsGiveTheirResultAndErrorChain) {
  using Edit = std::function<void(const fs::path&)>;
  const auto append_floats = [](const fs::path& file, size_t n) {
    std::ofstream(file, std::ios::binary | std::ios::app)
        .write(std::string(n * 4, '\x01').data(), static_cast<std::streamsize>(n * 4));
  };
  const struct {
    const char* name;
    Edit edit;
    bool ok;
    std::vector<std::string> errors;  // innermost first
  } cases[] = {
      {"3N+2 cloud floats",
       [&](const fs::path& d) { append_floats(d / "keypoints_cloud.bin", 2); },
       true,
       {}},
      {"N+1 confidences",
       [&](const fs::path& d) { append_floats(d / "keypoints_conf.bin", 1); },
       false,
       {"key_points_data not valid", "keypoints failed", "read data failed."}},
      {"no confidences",
       [](const fs::path& d) { fs::remove(d / "keypoints_conf.bin"); },
       false,
       {"Failed to open file", "keypoints_conf.bin failed", "keypoints failed",
        "read data failed."}},
      {"no plan.yaml",
       [](const fs::path& d) { fs::remove(d / "plan.yaml"); },
       false,
       {"read yaml", "plan failed", "read data failed."}},
      {"no shift.yaml", [](const fs::path& d) { fs::remove(d / "shift.yaml"); }, true, {}},
      {"shift.yaml without transformation",
       [](const fs::path& d) { std::ofstream(d / "shift.yaml") << "rotation: [1, 0, 0]\n"; },
       false,
       {"shift.yaml failed, msg is", "shift failed", "read data failed."}},
      {"shift.yaml of three rows",
       [](const fs::path& d) {
         std::ofstream(d / "shift.yaml") << "transformation: [[1, 0, 0, 0], [0, 1, 0, 0], "
                                            "[0, 0, 1, 0]]\n";
       },
       false,
       {"shift.yaml failed, msg is", "shift failed", "read data failed."}},
      // An interrupted copy of the map: refused before PCL's reader (which
      // crashes on the first) touches it.
      {"world cloud of 0 bytes",
       [](const fs::path& d) { fs::resize_file(d / "../toilet_mapping_loc.pcd", 0); },
       false,
       {"cloud not read: empty file (0 bytes)", "world cloud failed", "read data failed."}},
      {"world cloud cut in its data",
       [](const fs::path& d) {
         const fs::path cloud = d / "../toilet_mapping_loc.pcd";
         fs::resize_file(cloud, fs::file_size(cloud) - 6);
       },
       false,
       {"cloud not read: binary data cut", "world cloud failed", "read data failed."}},
      {"plan without norm",
       [](const fs::path& d) { std::ofstream(d / "plan.yaml") << "mean: [[1, 2, 3]]\n"; },
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::KeypointDataSet set = fixture::SmallDataSet(4);
    set.shift = Eigen::Matrix4f::Identity();
    const fs::path folder = fixture::MappingDataFolder(root_, c.name, "open");
    fixture::WriteKeypointDataSet(folder.string(), set);
    c.edit(folder);
    loc_.config().toilet_data_path = root_;
    dedode_test::LogCapture log;
    EXPECT_EQ(loc_.ReadDataSet(c.name, "open"), c.ok);
    const auto errors = log.Lines("ERROR");
    ASSERT_EQ(errors.size(), c.errors.size());
    for (size_t i = 0; i < errors.size(); ++i) EXPECT_THAT(errors[i], HasSubstr(c.errors[i]));
    if (c.ok) {
      EXPECT_EQ(loc_.data_set_reader()->keypoints_cloud.size(), 4u);
    }
  }
  const DataReader& last = *loc_.data_set_reader();  // plan without norm
  EXPECT_EQ(last.plan_means, (std::vector<Eigen::Vector3f>{{1, 2, 3}}));
  EXPECT_TRUE(last.plan_norms.empty());
}

// A map saved with its no-return points: the world cloud holds the rest, so
// the optimiser's searches never meet a point without a position.
TEST_F(DataSet, WorldCloudLeavesOutPointsWithoutAFinitePosition) {
  fixture::KeypointDataSet set = fixture::SmallDataSet(3);
  ASSERT_GE(set.world_cloud.size(), 4u);
  const float inf = std::numeric_limits<float>::infinity();
  set.world_cloud[0].x() = std::numeric_limits<float>::quiet_NaN();
  set.world_cloud[1].y() = inf;
  set.world_cloud[2].z() = -inf;
  fixture::WriteKeypointDataSet(fixture::MappingDataFolder(root_, "a1", "close"), set);
  loc_.config().toilet_data_path = root_;
  dedode_test::LogCapture log;
  ASSERT_TRUE(loc_.ReadDataSet("a1", "close"));
  const auto& cloud = *loc_.data_set_reader()->world_cloud;
  ASSERT_EQ(cloud.size(), set.world_cloud.size() - 3);
  for (size_t i = 0; i < cloud.size(); ++i) {
    EXPECT_EQ(cloud[i].getVector3fMap(), set.world_cloud[i + 3]) << i;
  }
  ASSERT_EQ(log.Lines("WARN").size(), 1u);
  EXPECT_THAT(log.Lines("WARN")[0], HasSubstr("3 points without a finite position left out"));
}

TEST_F(DataSet, RequestsLeadingOutOfTheRootAreAnsweredAsMissing) {
  const fs::path outside = scratch_ / "outside";
  fs::create_directories(root_);
  fs::create_directory_symlink(outside / "a1", fs::path(root_) / "link");
  const fixture::KeypointDataSet set = fixture::SmallDataSet(2);
  const struct {
    std::string uuid;
    std::string map_type;
    std::vector<fs::path> planted;  // where the plain concatenation would have led
  } cases[] = {
      {"../outside", "close", {outside / "mapping_data/close"}},
      {"a/b", "close", {fs::path(root_) / "a/b/mapping_data/close"}},
      {"", "close", {fs::path(root_) / "mapping_data/close"}},
      {(outside / "a1").string(),
       "close",
       {outside / "a1/pcd/close/deploy", outside / "a1/mapping_data/close"}},
      {"link", "close", {outside / "a1/mapping_data/close"}},
      {"a1", "..", {fs::path(root_) / "a1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid + " " + c.map_type);
    for (const auto& p : c.planted) fixture::WriteKeypointDataSet(p.string(), set);
    DedodeLoc loc;
    loc.config().toilet_data_path = root_;
    dedode_test::LogCapture log;
    EXPECT_FALSE(loc.ReadDataSet(c.uuid, c.map_type));
    ASSERT_EQ(log.Lines("ERROR").size(), 1u);
    EXPECT_THAT(log.Lines("ERROR")[0], HasSubstr(" not exist."));
    EXPECT_EQ(log.Lines("WARN").size(), 1u);
    ASSERT_TRUE(loc.data_set_reader());
    EXPECT_TRUE(loc.data_set_reader()->data_path.empty());
    EXPECT_TRUE(loc.data_set_reader()->keypoints_cloud.empty());
  }
}

TEST_F(DataSet, RequestIsRecordedEvenWhenTheFolderIsMissing) {
  loc_.config().toilet_data_path = root_;
  fs::create_directories(root_);
  loc_.config().record_input = true;
  loc_.config().record_path = scratch_.str();
  EXPECT_FALSE(loc_.ReadDataSet("nowhere", "open"));
  const YAML::Node rec = YAML::LoadFile((scratch_ / "data_reader.yaml").string());
  EXPECT_EQ(rec["uuid"].as<std::string>(), "nowhere");
  EXPECT_EQ(rec["map_type"].as<std::string>(), "open");
}

TEST(DataReader, SameFolderIsReadOnceUntilAReadFails) {
  dedode_test::ScratchDir dir("dedode_reader");
  const std::string folder = (dir / "set").string();
  fixture::WriteKeypointDataSet(folder, fixture::SmallDataSet(2));
  DataReader r;
  ASSERT_TRUE(r.Read(folder));
  EXPECT_TRUE(r.reloaded);
  fixture::WriteFloats(folder + "/keypoints_conf.bin", {1.0f});  // would now be invalid
  ASSERT_TRUE(r.Read(folder));
  EXPECT_FALSE(r.reloaded);
  EXPECT_EQ(r.keypoints_conf.size(), 2u);

  DataReader broken;
  EXPECT_FALSE(broken.Read(folder));
  EXPECT_TRUE(broken.data_path.empty());
  fixture::WriteFloats(folder + "/keypoints_conf.bin", {1.0f, 2.0f});
  EXPECT_TRUE(broken.Read(folder));  // read again in full after a failure
  EXPECT_TRUE(broken.reloaded);
}

}  // namespace
}  // namespace nuvexia::perception::dedode
