#include "engine_config_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace nuvexia::perception {
namespace {

namespace fs = std::filesystem;
using nuvexia::alg::common::AIEngineConfig;

const char* const kFiveKeys =
    "model_path: models/seg.onnx\n"
    "input_len: {images: 4915200}\n"
    "output_len: {output0_box: 100, proto: 200}\n"
    "rk_want_float_flag: true\n"
    "framework: 3\n";

const char* const kShapes =
    "input_shape: {images: [1, 3, 640, 640]}\n"
    "output_shape: {proto: [1, 32, 160, 160]}\n"
    "input_format: {images: 1}\n"
    "output_format: {proto: 0}\n"
    "input_type: {images: 2}\n"
    "output_type: {proto: 2}\n";

class EngineConfigReader : public ::testing::Test {
 protected:
  std::string Write(const std::string& text) {
    fs::path p = dir_ / ("engine_" + std::to_string(n_++) + ".yaml");
    std::ofstream(p) << text;
    return p.string();
  }
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("engine_cfg_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  int n_ = 0;
};

TEST_F(EngineConfigReader, FullFileFillsEveryField) {
  AIEngineConfig c;
  ASSERT_TRUE(
      ReadAiEngineConfigFile(Write(std::string(kFiveKeys) + kShapes + "unknown_key: 1\n"), c));
  EXPECT_EQ(c.model_path, "models/seg.onnx");  // taken as written, not joined
  EXPECT_EQ(c.input_len, (std::map<std::string, int32_t>{{"images", 4915200}}));
  EXPECT_EQ(c.output_len.size(), 2u);
  EXPECT_TRUE(c.rk_want_float_flag);
  EXPECT_EQ(c.framework, 3);
  EXPECT_EQ(c.input_shape.at("images"), (std::vector<int64_t>{1, 3, 640, 640}));
  EXPECT_EQ(c.output_shape.at("proto"), (std::vector<int64_t>{1, 32, 160, 160}));
  EXPECT_EQ(c.input_format.at("images"), 1);
  EXPECT_EQ(c.output_type.at("proto"), 2);
}

TEST_F(EngineConfigReader, FiveKeysSufficeAndLeaveTheRestAlone) {
  AIEngineConfig c;
  c.input_type["kept"] = 7;
  ASSERT_TRUE(ReadAiEngineConfigFile(Write(kFiveKeys), c));
  EXPECT_EQ(c.framework, 3);
  EXPECT_TRUE(c.input_shape.empty());
  EXPECT_EQ(c.input_type, (std::map<std::string, int32_t>{{"kept", 7}}));
}

// Each broken file fails at one key: fields before it are filled, the rest keep
// their old values.
TEST_F(EngineConfigReader, FailuresStopAtTheBrokenKey) {
  struct Case {
    const char* what;
    std::string text;
    bool lengths_set, flag_set, framework_set, input_shape_set;
  };
  auto replace = [](std::string s, const std::string& from, const std::string& to) {
    return s.replace(s.find(from), from.size(), to);
  };
  const std::vector<Case> cases = {
      {"no model_path", replace(kFiveKeys, "model_path: models/seg.onnx\n", ""), false, false,
       false, false},
      {"flag as number", replace(kFiveKeys, "rk_want_float_flag: true", "rk_want_float_flag: 1"),
       true, false, false, false},
      {"framework as real", replace(kFiveKeys, "framework: 3", "framework: 2.5"), true, true, false,
       false},
      {"lengths as scalar", replace(kFiveKeys, "input_len: {images: 4915200}", "input_len: 5"),
       false, false, false, false},
      {"length as text", replace(kFiveKeys, "4915200", "big"), false, false, false, false},
      {"input_shape null", std::string(kFiveKeys) + "input_shape:\n", true, true, true, false},
      {"no output_shape", std::string(kFiveKeys) + "input_shape: {images: [1, 3]}\n", true, true,
       true, true},
      {"shape entry scalar", std::string(kFiveKeys) + replace(kShapes, "[1, 32, 160, 160]", "7"),
       true, true, true, true},
      {"no output_type", std::string(kFiveKeys) + replace(kShapes, "output_type: {proto: 2}\n", ""),
       true, true, true, true},
      {"syntax error", "model_path: [unclosed\n", false, false, false, false},
  };
  for (const auto& k : cases) {
    AIEngineConfig c;
    c.framework = -9;
    EXPECT_FALSE(ReadAiEngineConfigFile(Write(k.text), c)) << k.what;
    EXPECT_EQ(!c.input_len.empty(), k.lengths_set) << k.what;
    EXPECT_EQ(c.rk_want_float_flag, k.flag_set) << k.what;
    EXPECT_EQ(c.framework == 3, k.framework_set) << k.what;
    EXPECT_EQ(!c.input_shape.empty(), k.input_shape_set) << k.what;
  }
  AIEngineConfig c;
  EXPECT_FALSE(ReadAiEngineConfigFile((dir_ / "missing.yaml").string(), c));
  EXPECT_FALSE(
      ReadAiEngineConfigFile(dir_.string() + "/", c));  // a directory, as an empty value gives
}

TEST_F(EngineConfigReader, SecondFileReplacesLengthsAndMergesCodes) {
  AIEngineConfig c;
  ASSERT_TRUE(ReadAiEngineConfigFile(Write(std::string(kFiveKeys) + kShapes), c));
  const std::string second =
      "model_path: b.onnx\ninput_len: {x: 1}\noutput_len: {y: 2}\nrk_want_float_flag: false\n"
      "framework: 1\ninput_shape: {x: [1]}\noutput_shape: {y: [2]}\ninput_format: {x: 5}\n"
      "output_format: {y: 5}\ninput_type: {images: 0, x: 3}\noutput_type: {y: 3}\n";
  ASSERT_TRUE(ReadAiEngineConfigFile(Write(second), c));
  EXPECT_EQ(c.input_len, (std::map<std::string, int32_t>{{"x", 1}}));
  EXPECT_EQ(c.input_shape.size(), 1u);
  EXPECT_EQ(c.input_type, (std::map<std::string, int32_t>{{"images", 0}, {"x", 3}}));
  EXPECT_EQ(c.output_type, (std::map<std::string, int32_t>{{"proto", 2}, {"y", 3}}));
}

}  // namespace
}  // namespace nuvexia::perception
