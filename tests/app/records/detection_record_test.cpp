#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <yaml-cpp/yaml.h>

#include "detection_record.h"
#include "fixture_compartment_tree/compartment_tree.h"
#include "log_capture.h"

namespace {

namespace fs = std::filesystem;
using namespace nuvexia::perception;
using Clock = std::chrono::system_clock;

// 2024-05-17 09:05:03.007 local time.
Clock::time_point RecordStamp() {
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 4;
  local.tm_mday = 17;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 3;
  local.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(7);
}

std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DetectionRecordTest : public ::testing::Test {
 protected:
  DetectionRecordTest() {
    cv::Mat color(24, 32, CV_8UC3);
    cv::randu(color, 0, 255);
    cv::Mat depth(24, 32, CV_16UC1);
    cv::randu(depth, 0, 65535);
    depth.at<uint16_t>(0, 0) = 65535;
    inputs_["color"] = std::make_shared<cv::Mat>(color);
    inputs_["depth"] = std::make_shared<cv::Mat>(depth);
    info_.k = {600.5, 0, 320.25, 0, 601.5, 240.75, 0, 0, 1};
    info_.width = 640;
    info_.height = 480;
  }

  bool Save(bool success, const std::string& base) {
    return SaveDetectionRecord(inputs_, info_, q_camera_, t_camera_, q_base_, t_base_, base,
                               success, [] { return RecordStamp(); });
  }

  fixture_compartment_tree::CompartmentTree tree_;
  std::map<std::string, std::shared_ptr<cv::Mat>> inputs_;
  sensor_msgs::msg::CameraInfo info_;
  Eigen::Quaterniond q_camera_{0.5, -0.5, 0.5, -0.5};
  Eigen::Vector3d t_camera_{0.1, -0.2, 0.3333333333333333};
  Eigen::Quaterniond q_base_ = Eigen::Quaterniond::Identity();
  Eigen::Vector3d t_base_{0.5, -0.25, 1.0};
};

TEST_F(DetectionRecordTest, FolderAndFileSetsTable) {
  const std::set<std::string> yaml_files{"camera_info.yaml", "tf_base_to_camera.yaml",
                                         "world_to_base.yaml"};
  struct Row {
    const char* name;
    bool success;
    bool depth;  // false: an empty depth image
    std::set<std::string> images;
  };
  const Row rows[] = {
      {"success", true, true, {"color_success.jpg", "depth.png"}},
      {"failure", false, true, {"color_failed.jpg", "depth.png"}},
      {"no depth", true, false, {"color_success.jpg"}},
  };
  for (const Row& row : rows) {
    if (!row.depth) inputs_["depth"] = std::make_shared<cv::Mat>();
    const fs::path base = tree_.base() / row.name;
    records_test::LogCapture log;
    ASSERT_TRUE(Save(row.success, base.string())) << row.name;
    const fs::path folder = base / "2024-05-17" / "09-05-03-007";
    EXPECT_EQ(FilesIn(base / "2024-05-17"), std::set<std::string>{"09-05-03-007"});
    std::set<std::string> expected = yaml_files;
    expected.insert(row.images.begin(), row.images.end());
    EXPECT_EQ(FilesIn(folder), expected) << row.name;
    EXPECT_TRUE(log.Contains("保存结果目录: " + folder.string())) << row.name;
  }
}

TEST_F(DetectionRecordTest, FilesReadBackEqual) {
  ASSERT_TRUE(Save(true, tree_.base().string()));
  const fs::path folder = tree_.base() / "2024-05-17" / "09-05-03-007";

  const cv::Mat depth = cv::imread((folder / "depth.png").string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(depth.type(), CV_16UC1);
  EXPECT_EQ(cv::norm(depth, *inputs_["depth"], cv::NORM_INF), 0.0);
  const cv::Mat color = cv::imread((folder / "color_success.jpg").string());
  EXPECT_EQ(color.size(), inputs_["color"]->size());

  const YAML::Node camera = YAML::LoadFile((folder / "camera_info.yaml").string());
  EXPECT_EQ(camera["k"].as<std::vector<double>>(),
            std::vector<double>(info_.k.begin(), info_.k.end()));
  EXPECT_TRUE(camera["d"].IsSequence());
  EXPECT_EQ(camera["d"].size(), 0u);
  EXPECT_EQ(camera["width"].as<int>(), 640);
  EXPECT_EQ(camera["height"].as<int>(), 480);

  const YAML::Node tf = YAML::LoadFile((folder / "tf_base_to_camera.yaml").string());
  EXPECT_EQ(tf["frame_id"].as<std::string>(), "arm_base_link");
  EXPECT_EQ(tf["child_frame_id"].as<std::string>(), "arm_camera_tool_link");
  EXPECT_EQ(tf["translation"].as<std::vector<double>>(),
            (std::vector<double>{0.1, -0.2, 0.3333333333333333}));
  EXPECT_EQ(tf["rotation"].as<std::vector<double>>(), (std::vector<double>{0.5, -0.5, 0.5, -0.5}));

  EXPECT_EQ(Read(folder / "world_to_base.yaml"),
            "translation: [0.5, -0.25, 1]\nrotation: [1, 0, 0, 0]");
}

TEST_F(DetectionRecordTest, SecondRecordOfTheSameMillisecondGetsItsOwnFolder) {
  ASSERT_TRUE(Save(true, tree_.base().string()));
  const fs::path day = tree_.base() / "2024-05-17";
  const std::string first_color = Read(day / "09-05-03-007" / "color_success.jpg");
  ASSERT_TRUE(Save(false, tree_.base().string()));
  ASSERT_TRUE(Save(false, tree_.base().string()));
  EXPECT_EQ(FilesIn(day),
            (std::set<std::string>{"09-05-03-007", "09-05-03-007_1", "09-05-03-007_2"}));
  EXPECT_EQ(FilesIn(day / "09-05-03-007").count("color_failed.jpg"), 0u);
  EXPECT_EQ(Read(day / "09-05-03-007" / "color_success.jpg"), first_color);
  EXPECT_EQ(FilesIn(day / "09-05-03-007_1").count("color_failed.jpg"), 1u);
}

TEST_F(DetectionRecordTest, BaseUnderARegularFileFails) {
  const fs::path file = tree_.WriteFile("plain_file", "x");
  records_test::LogCapture log;
  EXPECT_FALSE(Save(true, (file / "records").string()));
  const auto infos = log.Texts("INFO");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].rfind("保存检测记录失败: ", 0), 0u) << infos[0];
  EXPECT_GT(infos[0].size(), std::string("保存检测记录失败: ").size());
  EXPECT_TRUE(fs::is_regular_file(file));
}

}  // namespace
