#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "dedode/dedode_inference.h"
#include "dedode/file_paths.h"
#include "test_support.h"

namespace nuvexia::perception::dedode {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(JoinPath, JoinsWithExactlyOneSlash) {
  const struct {
    const char* folder;
    const char* name;
    const char* joined;
  } cases[] = {
      {"/a/config", "detect.yaml", "/a/config/detect.yaml"},
      {"/a/config/", "detect.yaml", "/a/config/detect.yaml"},
      {"", "detect.yaml", "detect.yaml"},
      {"/a/config", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.folder, c.name), c.joined) << c.folder;
}

const char* const kEngineFull =
    "model_path: m.onnx\n"
    "input_len: {image: 16}\n"
    "output_len: {keypoints: 8}\n"
    "rk_want_float_flag: false\n"
    "framework: 3\n"
    "input_shape: {image: [1, 4]}\n"
    "output_shape: {keypoints: [1, 2]}\n"
    "input_format: {image: 0}\n"
    "output_format: {keypoints: 0}\n"
    "input_type: {image: 2}\n"
    "output_type: {keypoints: 2}\n";

// Every key the localiser YAML requires, in file order, with values that
// differ from the defaults.
std::vector<std::pair<std::string, std::string>> ValidKeys() {
  return {{"detect_config_path", "detect.yaml"},
          {"match_config_path", "match.yaml"},
          {"description_config_path", "desc.yaml"},
          {"cloud_interp", "4"},
          {"depth_scale", "0.002"},
          {"max_depth", "3.5"},
          {"min_depth", "0.2"},
          {"max_kp_num", "800"},
          {"max_pose_opt_it", "50"},
          {"min_pose_tolerance", "1e-5"},
          {"error_ratio", "0.6"},
          {"min_distance", "0.05"},
          {"pre_match_voxel_size", "0.02"},
          {"pre_match_score_threshold", "0.03"},
          {"points_pairs_scale", "0.4"},
          {"cloud_scale", "0.3"},
          {"plan_scale", "0.2"},
          {"pre_match_image_error_threshold", "0.04"},
          {"toilet_data_path", "/data/toilets"},
          {"max_opt_time_second", "1.5"},
          {"verbose", "true"},
          {"save_path_base", "/tmp/dumps"},
          {"dual_softmax_threshold", "0.02"},
          {"dual_softmax_inv_temp", "3.0"},
          {"use_gpu_match", "true"},
          {"opt_thread_num", "2"},
          {"image_match_pairs_threshold", "25"},
          {"record_input", "true"},
          {"record_path_base", "/tmp/records"},
          {"image_points_pair_distance_threshold", "0.15"}};
}

class LocaliserConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"detect.yaml", "match.yaml", "desc.yaml"}) {
      std::ofstream(dir_ / name) << kEngineFull;
    }
  }
  std::string WriteConfig(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::ofstream out(dir_ / "dedode.yaml");
    for (const auto& [k, v] : keys) out << k << ": " << v << "\n";
    return (dir_ / "dedode.yaml").string();
  }
  dedode_test::ScratchDir dir_{"dedode_cfg"};
};

TEST_F(LocaliserConfig, ValidFileFillsEveryMember) {
  DedodeInferenceConfig c;
  ASSERT_TRUE(DedodeLoc::ReadConfig(WriteConfig(ValidKeys()), dir_.str(), c));
  EXPECT_EQ(c.detect_config.model_path, "m.onnx");
  EXPECT_EQ(c.description_config.input_shape.at("image"), (std::vector<int64_t>{1, 4}));
  EXPECT_EQ(c.cloud_interp, 4);
  EXPECT_FLOAT_EQ(c.depth_scale, 0.002f);
  EXPECT_EQ(c.max_kp_num, 800);
  EXPECT_FLOAT_EQ(c.error_ratio, 0.6f);
  EXPECT_EQ(c.toilet_data_path, "/data/toilets");
  EXPECT_TRUE(c.verbose);
  EXPECT_EQ(c.save_path_base, "/tmp/dumps");
  EXPECT_TRUE(c.use_gpu_match);
  EXPECT_EQ(c.opt_thread_num, 2);
  EXPECT_TRUE(c.record_input);
  EXPECT_EQ(c.record_path_base, "/tmp/records");
  EXPECT_FLOAT_EQ(c.image_points_pair_distance_threshold, 0.15f);
  EXPECT_EQ(c.record_path, "");  // run-time members are not in the file
}

using Keys = std::vector<std::pair<std::string, std::string>>;

void Set(Keys& keys, const std::string& key, const std::string& value) {
  for (auto& [k, v] : keys) {
    if (k == key) v = value;
  }
}

TEST_F(LocaliserConfig, FileVariantsGiveTheirResultAndErrors) {
  const struct {
    const char* name;
    std::function<void(Keys&, const std::filesystem::path&)> edit;
    bool ok;
    std::vector<std::string> error_substrings;  // ERROR lines in order
  } cases[] = {
      {"last key missing",
       [](Keys& k, auto&) { k.pop_back(); },
       false,
       {"image_points_pair_distance_threshold"}},
      {"fraction for an int",
       [](Keys& k, auto&) { Set(k, "cloud_interp", "1.5"); },
       false,
       {"dedode.yaml failed, msg is"}},
      {"cloud_interp 0",
       [](Keys& k, auto&) { Set(k, "cloud_interp", "0"); },
       false,
       {"cloud_interp"}},
      {"empty value", [](Keys& k, auto&) { Set(k, "save_path_base", ""); }, true, {}},
      {"missing engine file",
       [](Keys& k, auto&) { Set(k, "match_config_path", "none.yaml"); },
       false,
       {"read yaml ", "none.yaml failed"}},
      {"engine file without input_shape",
       [](Keys&, const std::filesystem::path& dir) {
         std::ofstream(dir / "desc.yaml") << "model_path: d.onnx\ninput_len: {image: 4}\n"
                                             "output_len: {description: 4}\n"
                                             "rk_want_float_flag: true\nframework: 3\n";
       },
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Keys keys = ValidKeys();
    c.edit(keys, dir_ / "");
    DedodeInferenceConfig config;
    dedode_test::LogCapture log;
    EXPECT_EQ(DedodeLoc::ReadConfig(WriteConfig(keys), dir_.str(), config), c.ok);
    const auto errors = log.Lines("ERROR");
    ASSERT_EQ(errors.size(), c.error_substrings.size());
    for (size_t i = 0; i < errors.size(); ++i) {
      EXPECT_THAT(errors[i], HasSubstr(c.error_substrings[i]));
    }
    if (std::string(c.name) == "empty value") {
      EXPECT_EQ(config.save_path_base, "null");
    }
    if (std::string(c.name) == "last key missing") {
      EXPECT_EQ(config.record_path_base, "/tmp/records");  // assigned before the failure
    }
  }
}

TEST_F(LocaliserConfig, MissingEngineFileNamesTheJoinedPathLast) {
  Keys keys = ValidKeys();
  Set(keys, "detect_config_path", "gone.yaml");
  DedodeInferenceConfig c;
  dedode_test::LogCapture log;
  EXPECT_FALSE(DedodeLoc::ReadConfig(WriteConfig(keys), dir_.str() + "/", c));
  EXPECT_THAT(log.Lines("ERROR").back(),
              ::testing::EndsWith("read " + dir_.str() + "/gone.yaml failed"));
  EXPECT_EQ(c.cloud_interp, 0);  // value keys after the engine files were not read
}

}  // namespace
}  // namespace nuvexia::perception::dedode
