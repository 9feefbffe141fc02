#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dedode/base64.h"
#include "dedode/record_files.h"
#include "test_support.h"

namespace nuvexia::perception::dedode {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SaveTransformYaml, WritesTheTransformMapUnderTheFrameNames) {
  dedode_test::ScratchDir dir("dedode_tf");
  const Eigen::Quaterniond q(0.5, 0.5, -0.5, 0.5);
  const Eigen::Vector3d t(0.1, -2.0, 1.0 / 3.0);
  ASSERT_TRUE(SaveTransformYaml(dir.str(), q, t, "map", "cam/left"));
  EXPECT_EQ(ReadText(dir / "cam_left_to_map_tf.yaml"),
            "frame_id: map\n"
            "child_frame_id: cam/left\n"
            "translation:\n"
            "  - 0.10000000000000001\n"
            "  - -2\n"
            "  - 0.33333333333333331\n"
            "rotation:\n"
            "  - 0.5\n"
            "  - 0.5\n"
            "  - -0.5\n"
            "  - 0.5");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.str()), fs::directory_iterator()), 1);

  ASSERT_TRUE(SaveTransformYaml(dir.str(), Eigen::Quaterniond::Identity(), t, "map", "base_link"));
  EXPECT_THAT(ReadText(dir / "base_link_to_map_tf.yaml"),
              ::testing::HasSubstr("rotation:\n  - 1\n  - 0\n  - 0\n  - 0"));
}

TEST(SaveTransformYaml, UnwritableFileIsLoggedByName) {
  dedode_test::LogCapture log;
  EXPECT_FALSE(SaveTransformYaml("/nonexistent_dir_for_tf", Eigen::Quaterniond::Identity(),
                                 Eigen::Vector3d::Zero(), "map", "base_link"));
  EXPECT_THAT(log.Lines("ERROR"), ::testing::ElementsAre(::testing::HasSubstr(
                                      "/nonexistent_dir_for_tf/base_link_to_map_tf.yaml")));
}

TEST(AddTransformToYaml, SameFramesReplaceTheEntryAndKeysKeepSlashes) {
  YAML::Node root;
  root["first"] = 1;
  AddTransformToYaml(Eigen::Quaterniond::Identity(), {1, 2, 3}, "map", "cam/left", root);
  AddTransformToYaml(Eigen::Quaterniond::Identity(), {4, 5, 6}, "map", "cam/left", root);
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root["cam/left_to_map_tf"]["translation"].as<std::vector<double>>(),
            (std::vector<double>{4, 5, 6}));
  EXPECT_EQ((++root.begin())->first.as<std::string>(), "cam/left_to_map_tf");
}

TEST(Base64Encode, MatchesTheStandardVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(in), std::strlen(in)), out);
  }
  const unsigned char binary[] = {0x00, 0xff, 0xfe, 0x00};
  EXPECT_EQ(Base64Encode(binary, sizeof binary), "AP/+AA==");  // zero bytes do not end the text
}

TEST(CreateTimeFolder, EveryCallMakesAFolderOfItsOwn) {
  dedode_test::ScratchDir dir("dedode_time");
  const std::string base = (dir / "deep/er").string();  // parents are created
  std::string first, second;
  ASSERT_TRUE(CreateTimeFolder(base, first));
  ASSERT_TRUE(CreateTimeFolder(base, second));
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::is_directory(first));
  EXPECT_TRUE(fs::is_directory(second));
  EXPECT_THAT(
      fs::path(first).filename().string(),
      ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}(_[0-9]+)?"));

  std::string untouched = "before";
  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(CreateTimeFolder((dir / "file").string(), untouched));  // a file in the way
  EXPECT_EQ(untouched, "before");
}

TEST(WriteBuffToFile, WritesTheBytesAndAnEmptyBufferGivesAnEmptyFile) {
  dedode_test::ScratchDir dir("dedode_buff");
  nuvexia::alg::common::AIBuff buff;
  *buff.data = {1, 2, 0, 255};
  WriteBuffToFile(buff, (dir / "b.bin").c_str());
  EXPECT_EQ(ReadText(dir / "b.bin"), std::string("\x01\x02\x00\xff", 4));
  WriteBuffToFile(nuvexia::alg::common::AIBuff(), (dir / "empty.bin").c_str());
  EXPECT_TRUE(fs::exists(dir / "empty.bin"));
  EXPECT_EQ(fs::file_size(dir / "empty.bin"), 0u);
}

}  // namespace
}  // namespace nuvexia::perception::dedode
