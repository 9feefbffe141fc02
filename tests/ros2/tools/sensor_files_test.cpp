#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include <opencv2/imgcodecs.hpp>
#include <pcl/io/pcd_io.h>
#include <pcl/point_types.h>

#include "cv_bridge/cv_bridge.h"
#include "pcl_conversions/pcl_conversions.h"
#include "sensor_files.hpp"

namespace {

namespace fs = std::filesystem;

class SensorFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("ros_cli_files_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  fs::path dir;
};

TEST_F(SensorFiles, ImagesKeepTheirStoredLayout) {
  cv::Mat bgr(4, 6, CV_8UC3, cv::Scalar(10, 20, 30));
  cv::Mat depth(4, 6, CV_16UC1, cv::Scalar(1234));
  ASSERT_TRUE(cv::imwrite(path("c.png"), bgr));
  ASSERT_TRUE(cv::imwrite(path("d.png"), depth));

  sensor_msgs::msg::Image msg;
  std::string error;
  ASSERT_TRUE(ros_cli::imageFromFile(path("c.png"), "cam", "", msg, &error)) << error;
  EXPECT_EQ(msg.encoding, "bgr8");
  EXPECT_EQ(msg.header.frame_id, "cam");
  EXPECT_EQ(msg.width, 6u);
  EXPECT_EQ(msg.data[0], 10);

  ASSERT_TRUE(ros_cli::imageFromFile(path("c.png"), "cam", "rgb8", msg, &error)) << error;
  EXPECT_EQ(msg.encoding, "rgb8");
  EXPECT_EQ(msg.data[0], 30);

  ASSERT_TRUE(ros_cli::imageFromFile(path("d.png"), "depth", "", msg, &error)) << error;
  EXPECT_EQ(msg.encoding, "16UC1");
  EXPECT_EQ(cv_bridge::toCvCopy(msg)->image.at<uint16_t>(3, 5), 1234);

  EXPECT_FALSE(ros_cli::imageFromFile(path("d.png"), "depth", "bgr8", msg, &error));
  EXPECT_FALSE(ros_cli::imageFromFile(path("missing.png"), "cam", "", msg, &error));
  EXPECT_NE(error.find("missing.png"), std::string::npos);
}

TEST_F(SensorFiles, PcdCloudKeepsAllFields) {
  pcl::PointCloud<pcl::PointXYZI> cloud;
  for (int i = 0; i < 3; ++i) {
    pcl::PointXYZI p;
    p.x = i;
    p.y = 2 * i;
    p.z = 3 * i;
    p.intensity = 7 + i;
    cloud.push_back(p);
  }
  ASSERT_EQ(pcl::io::savePCDFileBinary(path("c.pcd"), cloud), 0);

  sensor_msgs::msg::PointCloud2 msg;
  std::string error;
  ASSERT_TRUE(ros_cli::cloudFromPcdFile(path("c.pcd"), "lidar", msg, &error)) << error;
  EXPECT_EQ(msg.header.frame_id, "lidar");
  EXPECT_EQ(msg.width * msg.height, 3u);
  pcl::PointCloud<pcl::PointXYZI> back;
  pcl::fromROSMsg(msg, back);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[2].z, 6);
  EXPECT_EQ(back[2].intensity, 9);

  EXPECT_FALSE(ros_cli::cloudFromPcdFile(path("none.pcd"), "lidar", msg, &error));

  // Points without a position go out as stored, as a lidar sends them.
  cloud[1].y = std::numeric_limits<float>::quiet_NaN();
  ASSERT_EQ(pcl::io::savePCDFileBinaryCompressed(path("nan.pcd"), cloud), 0);
  ASSERT_TRUE(ros_cli::cloudFromPcdFile(path("nan.pcd"), "lidar", msg, &error)) << error;
  pcl::fromROSMsg(msg, back);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_TRUE(std::isnan(back[1].y));

  // Damaged files are refused with the reason, before PCL's reader sees them.
  const struct {
    uintmax_t size;
    const char* reason;
  } cut[] = {{0, "empty file (0 bytes)"}, {25, "no complete header"}, {230, "compressed data cut"}};
  for (const auto& c : cut) {
    fs::copy_file(path("nan.pcd"), path("cut.pcd"), fs::copy_options::overwrite_existing);
    fs::resize_file(path("cut.pcd"), c.size);
    error.clear();
    EXPECT_FALSE(ros_cli::cloudFromPcdFile(path("cut.pcd"), "lidar", msg, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
