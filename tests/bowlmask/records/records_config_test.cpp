#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include <unistd.h>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "bowlmask/bowlmask_config.h"
#include "bowlmask/bowlmask_data.h"

namespace {

using nuvexia::perception::bowlmask::BowlmaskConfig;
namespace data = nuvexia::perception::bowlmask_data;

class PostProcessFile : public ::testing::Test {
 protected:
  std::string Write(const std::string& text) {
    path_ = std::filesystem::temp_directory_path() /
            ("post_process_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".yaml");
    std::ofstream(path_) << text;
    return path_.string();
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_;
};

TEST_F(PostProcessFile, LoadsEveryTable) {
  BowlmaskConfig config;
  config.fine_class_sign_map[7] = -1;  // kept: this table is not emptied first
  config.class_names[9] = "stale";     // dropped: this one is
  config.LoadConfigFromYaml(Write(R"(
conf_thres: 0.5
nms_thres: 0.45
topk: 100
class: {0: lid_front, 1: , 2: seat_front, 3: seat_back}
ignore_classes: [4]
merged_classes: {0: 0, 1: 0, 2: 1, 3: 1}
fine_class_sign_map: {0: 1, 1: -1}
grasp_point_offset: {open_lid: .inf, close_seat: 0.02}
)"));
  EXPECT_EQ(config.class_names.size(), 4u);
  EXPECT_EQ(config.class_names.at(0), "lid_front");
  EXPECT_EQ(config.class_names.at(1), "null");
  EXPECT_EQ(config.ignore_classes.count(4), 1u);
  EXPECT_EQ(config.merged_classes.at(1), 0);
  EXPECT_EQ(config.merged_classes.at(2), 1);
  EXPECT_EQ(config.fine_class_sign_map.at(1), -1);
  EXPECT_EQ(config.fine_class_sign_map.at(7), -1);
  EXPECT_TRUE(std::isinf(config.grasp_point_offset.at("open_lid")));
  EXPECT_GT(config.grasp_point_offset.at("open_lid"), 0.0f);
  EXPECT_FLOAT_EQ(config.grasp_point_offset.at("close_seat"), 0.02f);
}

TEST_F(PostProcessFile, OptionalTablesMayBeMissing) {
  BowlmaskConfig config;
  config.LoadConfigFromYaml(Write("conf_thres: 0.5\nnms_thres: 0.4\ntopk: 10\nclass: {0: lid}\n"));
  EXPECT_EQ(config.class_names.size(), 1u);
  EXPECT_TRUE(config.ignore_classes.empty());
  EXPECT_TRUE(config.merged_classes.empty());
}

// The detector sizes its per-label lists from the class table: a file without
// one, or with a malformed one, must not get through start-up.
TEST_F(PostProcessFile, RefusesMissingOrMalformedClassTable) {
  const char* const kBad[] = {
      "conf_thres: 0.5\nnms_thres: 0.4\ntopk: 10\n",
      "conf_thres: 0.5\nnms_thres: 0.4\ntopk: 10\nclass:\n",
      "conf_thres: 0.5\nnms_thres: 0.4\ntopk: 10\nclass: [lid, seat]\n",
      "conf_thres: 0.5\nnms_thres: 0.4\ntopk: 10\nclass: {}\n",
  };
  for (const char* text : kBad) {
    BowlmaskConfig config;
    EXPECT_ANY_THROW(config.LoadConfigFromYaml(Write(text))) << text;
  }
}

TEST_F(PostProcessFile, ConversionAndFileErrorsPropagate) {
  BowlmaskConfig config;
  EXPECT_THROW(config.LoadConfigFromYaml(Write("class: {0: lid}\nmerged_classes: {0: lid}\n")),
               YAML::BadConversion);
  EXPECT_THROW(config.LoadConfigFromYaml("/nonexistent/post_process.yaml"), YAML::BadFile);
  EXPECT_THROW(config.LoadConfigFromYaml(Write("class: {0: [unclosed\n")), YAML::ParserException);
}

TEST(Records, NewRecordsHoldTheirDefaults) {
  const data::ToiletStatusResultData result;
  EXPECT_EQ(result.lid.angle, 361.0);
  EXPECT_EQ(result.seat.angle, 361.0);
  EXPECT_EQ(result.lid.front_end_point, Eigen::Vector3d(0, 0, 1));

  const data::ToiletInfo info;
  EXPECT_FALSE(info.valid);
  EXPECT_EQ(info.seat_back.axis_right_3d, Eigen::Vector3d(0, -1, 0));
  EXPECT_EQ(info.toilet_pose.in_axis, Eigen::Vector3d(-1, 0, 0));

  // Travels as a DataBase and comes back by dynamic cast.
  std::shared_ptr<nuvexia::utils::DataBase> base = std::make_shared<data::BowlmaskResData>();
  EXPECT_EQ(base->name(), "bowlmask_res_data");
  EXPECT_EQ(base->time_stamp(), 0.0);
  EXPECT_NE(std::dynamic_pointer_cast<data::BowlmaskResData>(base), nullptr);
}

}  // namespace
