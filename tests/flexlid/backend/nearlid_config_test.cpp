// The close-range detector's configuration loader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "flexlid/nearlid_config.h"

namespace {

namespace nl = nuvexia::perception::nearlid;

class PostProcessFile : public testing::Test {
 protected:
  std::string Write(const std::string& text) {
    std::ofstream(path_) << text;
    return path_;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_ = std::filesystem::temp_directory_path().string() + "/nearlid_config_" +
                      std::to_string(getpid()) + ".yaml";
};

TEST_F(PostProcessFile, ReplacesThreeTablesAndAddsToTwo) {
  nl::NearlidConfig config;
  config.class_names[9] = "stale";
  config.ignore_classes = {8};
  config.merged_classes[7] = 7;
  config.fine_class_sign_map[5] = -1;
  config.grasp_point_offset["kept"] = 0.5f;
  config.LoadConfigFromYaml(
      Write("conf_thres: 0.5\nnms_thres: 0.45\ntopk: 1\n"
            "class: {0: lid_front, 1: ~}\nignore_classes: [3]\nmerged_classes: {0: 0, 1: 0}\n"
            "fine_class_sign_map: {0: 1, 5: 1}\ngrasp_point_offset: {close_lid: 0.02, ~: .inf}\n"));
  EXPECT_EQ(config.class_names,
            (std::unordered_map<int, std::string>{{0, "lid_front"}, {1, "null"}}));
  EXPECT_EQ(config.ignore_classes, (std::unordered_set<int>{3}));
  EXPECT_EQ(config.merged_classes, (std::unordered_map<int, int>{{0, 0}, {1, 0}}));
  EXPECT_EQ(config.fine_class_sign_map, (std::unordered_map<int, int>{{0, 1}, {5, 1}}));
  EXPECT_FLOAT_EQ(config.grasp_point_offset.at("close_lid"), 0.02f);
  EXPECT_TRUE(std::isinf(config.grasp_point_offset.at("null")));
  EXPECT_FLOAT_EQ(config.grasp_point_offset.at("kept"), 0.5f);

  // Missing keys: the first three tables end empty, the other two stay.
  config.LoadConfigFromYaml(Write("conf_thres: 0.5\nnms_thres: 0.45\ntopk: 1\n"));
  EXPECT_TRUE(config.class_names.empty());
  EXPECT_TRUE(config.ignore_classes.empty());
  EXPECT_TRUE(config.merged_classes.empty());
  EXPECT_EQ(config.fine_class_sign_map.size(), 2u);
}

TEST_F(PostProcessFile, BrokenFilesRaise) {
  nl::NearlidConfig config;
  EXPECT_ANY_THROW(config.LoadConfigFromYaml(path_ + ".missing"));
  EXPECT_ANY_THROW(config.LoadConfigFromYaml(Write("class: {a: lid}\n")));
  EXPECT_ANY_THROW(config.LoadConfigFromYaml(Write("ignore_classes: [x]\n")));
  EXPECT_ANY_THROW(config.LoadConfigFromYaml(Write("class: [\n")));
}

}  // namespace
