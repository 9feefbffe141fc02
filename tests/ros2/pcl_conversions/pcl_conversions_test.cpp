#include <gtest/gtest.h>

#include <cstring>

#include <pcl/point_types.h>

#include "memory_limited_child.hpp"
#include "pcl_conversions/pcl_conversions.h"

namespace {

using sensor_msgs::msg::PointCloud2;
using sensor_msgs::msg::PointField;

PointField field(const std::string& name, uint32_t offset, uint8_t type = PointField::FLOAT32) {
  PointField f;
  f.name = name;
  f.offset = offset;
  f.datatype = type;
  f.count = 1;
  return f;
}

// A lidar-like cloud: x y z intensity ring, 20 bytes per point.
PointCloud2 lidarCloud(const std::vector<std::array<float, 4>>& points) {
  PointCloud2 msg;
  msg.header.frame_id = "lidar";
  msg.header.stamp.sec = 12;
  msg.header.stamp.nanosec = 345678901;
  msg.height = 1;
  msg.width = static_cast<uint32_t>(points.size());
  msg.fields = {field("x", 0), field("y", 4), field("z", 8), field("intensity", 12),
                field("ring", 16, PointField::UINT16)};
  msg.point_step = 20;
  msg.row_step = msg.point_step * msg.width;
  msg.is_dense = true;
  msg.data.assign(msg.row_step, 0);
  for (size_t i = 0; i < points.size(); ++i) {
    std::memcpy(&msg.data[i * 20], points[i].data(), 16);
    const uint16_t ring = static_cast<uint16_t>(i);
    std::memcpy(&msg.data[i * 20 + 16], &ring, 2);
  }
  return msg;
}

TEST(PclConversions, MessageToTypedCloudsMatchesFieldsByName) {
  const auto msg = lidarCloud({{{1, 2, 3, 10}}, {{4, 5, 6, 2.5f}}});

  pcl::PointCloud<pcl::PointXYZI> xyzi;
  pcl::fromROSMsg(msg, xyzi);
  ASSERT_EQ(xyzi.size(), 2u);
  EXPECT_EQ(xyzi.width, 2u);
  EXPECT_EQ(xyzi.height, 1u);
  EXPECT_TRUE(xyzi.is_dense);
  EXPECT_EQ(xyzi[1].x, 4);
  EXPECT_EQ(xyzi[1].z, 6);
  EXPECT_EQ(xyzi[1].intensity, 2.5f);
  EXPECT_EQ(xyzi.header.frame_id, "lidar");
  EXPECT_EQ(xyzi.header.stamp, 12345678u);  // microseconds

  pcl::PointCloud<pcl::PointXYZ> xyz;
  pcl::fromROSMsg(msg, xyz);
  EXPECT_EQ(xyz[0].y, 2);

  // A cloud without intensity leaves it at PCL's default.
  auto no_intensity = msg;
  no_intensity.fields.erase(no_intensity.fields.begin() + 3);
  pcl::PointCloud<pcl::PointXYZI> fresh;
  pcl::fromROSMsg(no_intensity, fresh);
  EXPECT_EQ(fresh[0].intensity, 0.0f);
  EXPECT_EQ(fresh[0].x, 1);
}

TEST(PclConversions, TypedCloudRoundTrip) {
  pcl::PointCloud<pcl::PointXYZI> cloud;
  cloud.header.frame_id = "base_link";
  cloud.header.stamp = 1700000000123456ull;
  for (int i = 0; i < 5; ++i) {
    pcl::PointXYZI p;
    p.x = i;
    p.y = -i;
    p.z = 0.5f * i;
    p.intensity = 100 + i;
    cloud.push_back(p);
  }
  PointCloud2 msg;
  pcl::toROSMsg(cloud, msg);
  EXPECT_EQ(msg.width, 5u);
  EXPECT_EQ(msg.height, 1u);
  EXPECT_EQ(msg.header.frame_id, "base_link");
  EXPECT_EQ(msg.header.stamp.sec, 1700000000);
  EXPECT_EQ(msg.header.stamp.nanosec, 123456000u);
  EXPECT_EQ(msg.data.size(), size_t(msg.row_step) * msg.height);

  pcl::PointCloud<pcl::PointXYZI> back;
  pcl::fromROSMsg(msg, back);
  ASSERT_EQ(back.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(back[i].x, cloud[i].x);
    EXPECT_EQ(back[i].z, cloud[i].z);
    EXPECT_EQ(back[i].intensity, cloud[i].intensity);
  }
  EXPECT_EQ(back.header.stamp, cloud.header.stamp);
}

// Sizes in a message are claims; a cloud that does not fit its data is refused.
TEST(PclConversions, RefusesCloudsThatDoNotFitTheirData) {
  const auto good = lidarCloud({{{1, 2, 3, 4}}, {{5, 6, 7, 8}}});
  struct Case {
    const char* what;
    PointCloud2 msg;
  };
  std::vector<Case> cases;
  cases.push_back({"data shorter than rows", good});
  cases.back().msg.data.resize(good.data.size() - 1);
  cases.push_back({"width larger than the data", good});
  cases.back().msg.width = 3;
  cases.push_back({"row_step smaller than the points", good});
  cases.back().msg.row_step = 30;
  cases.push_back({"field past the point", good});
  cases.back().msg.fields[3].offset = 18;
  cases.push_back({"huge height", good});
  cases.back().msg.height = 0x7fffffff;
  for (const auto& c : cases) {
    pcl::PointCloud<pcl::PointXYZI> out;
    EXPECT_THROW(pcl::fromROSMsg(c.msg, out), pcl::InvalidConversionException) << c.what;
  }

  // Extra bytes after the last row are ignored, not copied over the end.
  auto padded = good;
  padded.data.resize(padded.data.size() + 64, 0xFF);
  pcl::PointCloud<pcl::PointXYZ> out;
  pcl::fromROSMsg(padded, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].z, 7);
}

// Clouds forged to crash PCL or make it allocate gigabytes although every
// size looks plausible. Each conversion runs in a child with a bounded
// address space first, so a crash or a huge allocation fails the test there.
TEST(PclConversions, RefusesForgedCloudsWithoutCrashOrHugeAllocation) {
  struct Case {
    const char* what;
    PointCloud2 msg;
  };
  std::vector<Case> cases;

  PointCloud2 no_step;  // three points in no bytes at all
  no_step.height = 1;
  no_step.width = 3;
  no_step.fields = {field("x", 0)};
  no_step.fields[0].count = 0;
  no_step.data.assign(8, 0);
  cases.push_back({"point_step 0 with a field of count 0", no_step});

  PointCloud2 edge_field;  // z of count 0 sits right after the point
  edge_field.height = 1;
  edge_field.width = 1;
  edge_field.fields = {field("x", 0), field("y", 4), field("z", 8)};
  edge_field.fields[2].offset = 8;
  edge_field.fields[2].count = 0;
  edge_field.point_step = 8;
  edge_field.row_step = 8;
  edge_field.data.assign(8, 0);
  cases.push_back({"field of count 0 at offset point_step", edge_field});

  PointCloud2 huge;  // 800 M points of 16 bytes each, no data
  huge.height = 20000;
  huge.width = 40000;
  huge.data.assign(16, 0);
  cases.push_back({"point_step 0 with width * height near 2^31", huge});

  for (const auto& c : cases) {
    const int code = ros2_test::ExpectRefusedInChild<pcl::InvalidConversionException>([&] {
      pcl::PointCloud<pcl::PointXYZ> out;
      pcl::fromROSMsg(c.msg, out);
    });
    EXPECT_EQ(code, ros2_test::kChildRefused) << c.what;
    if (code != ros2_test::kChildRefused) continue;  // not safe to repeat here
    pcl::PointCloud<pcl::PointXYZ> out;
    try {
      pcl::fromROSMsg(c.msg, out);
      ADD_FAILURE() << c.what << " accepted";
    } catch (const pcl::InvalidConversionException& e) {
      EXPECT_NE(std::string(e.what()).find("point"), std::string::npos) << c.what;
    }
  }
}

}  // namespace
