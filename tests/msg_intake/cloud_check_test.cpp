// Point-cloud layouts that lie about their data are refused with their reason;
// every layout that is accepted is one PCL converts without reading outside
// the data (the sanitizer build checks every read).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <pcl/conversions.h>
#include <pcl/console/print.h>
#include <pcl/point_types.h>
#include <pcl_conversions/pcl_conversions.h>

#include "msg_intake/cloud_check.h"

namespace cloud_check_test {

using nuvexia::msg_intake::CheckPointCloud2;
using nuvexia::msg_intake::CloudField;
using sensor_msgs::msg::PointCloud2;
using sensor_msgs::msg::PointField;

const std::vector<CloudField> kXyzi = {{"x", PointField::FLOAT32, true},
                                       {"y", PointField::FLOAT32, true},
                                       {"z", PointField::FLOAT32, true},
                                       {"intensity", PointField::FLOAT32, false}};

PointField Field(const std::string& name, uint32_t offset, uint8_t datatype = PointField::FLOAT32,
                 uint32_t count = 1) {
  PointField f;
  f.name = name;
  f.offset = offset;
  f.datatype = datatype;
  f.count = count;
  return f;
}

// 4 x 3 points of x, y, z, intensity (float32, 16 bytes a point); point i
// holds (i, 10 i, 100 i, 50).
PointCloud2 GoodCloud() {
  PointCloud2 c;
  c.header.frame_id = "lidar";
  c.width = 4;
  c.height = 3;
  c.fields = {Field("x", 0), Field("y", 4), Field("z", 8), Field("intensity", 12)};
  c.is_bigendian = false;
  c.point_step = 16;
  c.row_step = 64;
  c.data.resize(192);
  for (int i = 0; i < 12; ++i) {
    const float p[4] = {float(i), 10.0f * i, 100.0f * i, 50.0f};
    std::memcpy(c.data.data() + 16 * i, p, sizeof(p));
  }
  return c;
}

// PCL's own conversion, without pcl_conversions' checks in front of it.
pcl::PointCloud<pcl::PointXYZI> ReadWithPcl(const PointCloud2& msg) {
  pcl::console::setVerbosityLevel(pcl::console::L_ERROR);  // missing fields are expected
  pcl::PCLPointCloud2 blob;
  pcl_conversions::toPCL(msg, blob);
  pcl::PointCloud<pcl::PointXYZI> cloud;
  pcl::fromPCLPointCloud2(blob, cloud);
  return cloud;
}

struct Row {
  const char* name;
  std::function<void(PointCloud2&)> change;
  const char* reason;  // part of the refusal; nullptr: accepted
};

const std::vector<Row>& Rows() {
  constexpr uint32_t k256MiB = 256u << 20;
  static const std::vector<Row> rows = {
      {"as sent", [](PointCloud2&) {}, nullptr},
      {"row_step below a row", [](PointCloud2& c) { c.row_step = 48; },
       "row_step 48 is smaller than width 4 x point_step 16"},
      {"row_step of 256 MiB over 16 bytes",
       [&](PointCloud2& c) {
         c.width = c.height = 1;
         c.row_step = k256MiB;
         c.data.resize(16);
       },
       "data holds 16 bytes; row_step 268435456 x height 1 needs 268435456"},
      {"15 rows of a 256 MiB stride",
       [&](PointCloud2& c) {
         c.height = 15;
         c.row_step = k256MiB;
         c.data.resize(16);
       },
       "data holds 16 bytes; row_step 268435456 x height 15"},
      {"row_step of 1 GiB", [](PointCloud2& c) { c.row_step = 1u << 30; }, "data holds 192 bytes"},
      {"height x width beyond the data",
       [](PointCloud2& c) {
         c.width = 1000;
         c.height = 1000;
         c.row_step = 16000;
       },
       "data holds 192 bytes; row_step 16000 x height 1000 needs 16000000"},
      {"data one byte short", [](PointCloud2& c) { c.data.pop_back(); }, "data holds 191 bytes"},
      {"more points than PCL can count",
       [](PointCloud2& c) {
         c.width = 65536;
         c.height = 65536;
       },
       "more than 2147483647"},
      {"point_step 0", [](PointCloud2& c) { c.point_step = 0; },
       "field 'x' (offset 0, 4 bytes) reaches past point_step 0"},
      {"point_step shorter than the fields", [](PointCloud2& c) { c.point_step = 12; },
       "field 'intensity' (offset 12, 4 bytes) reaches past point_step 12"},
      {"offset past the point", [](PointCloud2& c) { c.fields[0].offset = 100; },
       "field 'x' (offset 100, 4 bytes) reaches past point_step 16"},
      {"offset at the top of uint32", [](PointCloud2& c) { c.fields[1].offset = 0xfffffffeu; },
       "field 'y' (offset 4294967294, 4 bytes) reaches past"},
      {"unread field whose elements run past the point",
       [](PointCloud2& c) { c.fields.push_back(Field("rgb", 12, PointField::UINT8, 1000)); },
       "field 'rgb' (offset 12, 1000 bytes) reaches past point_step 16"},
      {"x as float64", [](PointCloud2& c) { c.fields[0].datatype = PointField::FLOAT64; },
       "field 'x' is float64 (datatype 8); float32 expected"},
      {"intensity as uint16", [](PointCloud2& c) { c.fields[3].datatype = PointField::UINT16; },
       "field 'intensity' is uint16 (datatype 4); float32 expected"},
      {"x of three elements", [](PointCloud2& c) { c.fields[0].count = 3; },
       "field 'x' holds 3 elements; 1 expected"},
      {"no z", [](PointCloud2& c) { c.fields.erase(c.fields.begin() + 2); },
       "point cloud has no field 'z'"},
      {"big-endian", [](PointCloud2& c) { c.is_bigendian = true; }, "point cloud is big-endian"},
      {"no intensity", [](PointCloud2& c) { c.fields.pop_back(); }, nullptr},
      {"padded rows",
       [](PointCloud2& c) {
         c.row_step = 80;
         c.data.resize(240);
       },
       nullptr},
      {"bytes after the last row", [](PointCloud2& c) { c.data.resize(199); }, nullptr},
      {"no points",
       [](PointCloud2& c) {
         c.width = 0;
         c.row_step = 0;
         c.data.clear();
       },
       nullptr},
      {"count 0 read as one", [](PointCloud2& c) { c.fields[0].count = 0; }, nullptr},
      {"unread field of an unknown type",
       [](PointCloud2& c) { c.fields.push_back(Field("tag", 9999, 42)); }, nullptr},
  };
  return rows;
}

TEST(CloudCheck, LyingLayoutsAreRefusedWithTheirReason) {
  for (const Row& row : Rows()) {
    PointCloud2 cloud = GoodCloud();
    row.change(cloud);
    const auto refusal = CheckPointCloud2(cloud, kXyzi);
    if (row.reason == nullptr) {
      EXPECT_FALSE(refusal) << row.name << ": " << *refusal;
    } else {
      ASSERT_TRUE(refusal) << row.name;
      EXPECT_NE(refusal->find(row.reason), std::string::npos) << row.name << ": " << *refusal;
    }
  }
}

// What the check lets through, PCL reads point for point as it was written.
TEST(CloudCheck, AcceptedLayoutsConvertInsideTheData) {
  for (const Row& row : Rows()) {
    if (row.reason != nullptr) continue;
    PointCloud2 cloud = GoodCloud();
    row.change(cloud);
    const pcl::PointCloud<pcl::PointXYZI> read = ReadWithPcl(cloud);
    ASSERT_EQ(read.size(), size_t(cloud.width) * cloud.height) << row.name;
    for (uint32_t r = 0; r < cloud.height; ++r) {
      for (uint32_t c = 0; c < cloud.width; ++c) {
        float x = 0;
        std::memcpy(&x, cloud.data.data() + r * cloud.row_step + c * cloud.point_step, 4);
        EXPECT_EQ(read.points[r * cloud.width + c].x, x) << row.name;
      }
    }
  }
}

// Random small layouts, each a sound one with often one size nudged past its
// edge: every one accepted is converted by PCL, which the sanitizer build
// watches for reads outside the data.
TEST(CloudCheck, RandomLayoutsAcceptedOnlyWhenPclReadsInside) {
  std::mt19937 rng(47);
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  int accepted = 0;
  int refused = 0;
  for (int i = 0; i < 3000; ++i) {
    PointCloud2 c;
    c.width = pick(1, 6);
    c.height = pick(1, 4);
    c.point_step = pick(16, 24);
    for (const char* name : {"x", "y", "z", "intensity"}) {
      c.fields.push_back(Field(name, pick(0, c.point_step - 4)));
    }
    c.row_step = c.width * c.point_step + pick(0, 8);
    c.data.resize(size_t(c.row_step) * c.height + pick(0, 8));
    switch (pick(0, 9)) {
      case 0:
        c.row_step -= pick(1, 8);
        break;
      case 1:
        c.data.resize(c.data.size() - pick(1, 16));
        break;
      case 2:
        c.point_step -= pick(1, 8);
        break;
      case 3:
        c.fields[pick(0, 3)].offset += pick(1, 8);
        break;
      case 4:
        c.height += pick(1, 2);
        break;
      case 5:
        c.width += pick(1, 2);
        break;
      case 6:
        c.fields[pick(0, 3)].datatype = PointField::FLOAT64;
        break;
      default:
        break;  // left sound
    }
    if (CheckPointCloud2(c, kXyzi)) {
      ++refused;
      continue;
    }
    ++accepted;
    EXPECT_EQ(ReadWithPcl(c).size(), size_t(c.width) * c.height);
  }
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(refused, 1000);
}

}  // namespace cloud_check_test
