#include <gtest/gtest.h>

#include <cstring>

#include <fastcdr/exceptions/Exception.h>

#include "cdr_test_util.hpp"
#include "geometry_msgs/msg/quaternion.hpp"
#include "quorvane_protocol/srv/arm_pos_error_correct.hpp"
#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "rosidl_test_msgs/msg/features.hpp"
#include "sensor_msgs/msg/camera_info.hpp"
#include "sensor_msgs/msg/image.hpp"
#include "sensor_msgs/msg/point_cloud2.hpp"
#include "std_msgs/msg/string.hpp"
#include "visualization_msgs/msg/marker_array.hpp"

using cdr_test::from_wire;
using cdr_test::to_wire;
using rosidl_test_msgs::msg::Features;
using CdrError = eprosima::fastcdr::exception::Exception;

TEST(GeneratedTypes, DefaultsAndConstants) {
  const Features f;
  EXPECT_TRUE(f.flag);
  EXPECT_EQ(f.small, -3);
  EXPECT_EQ(f.letter, 'A');
  EXPECT_FLOAT_EQ(f.ratio, 1.25f);
  EXPECT_EQ(f.precise, 0.0);
  EXPECT_EQ(f.short_text, "abc");
  EXPECT_EQ(f.quoted, "say \"hi\"");
  EXPECT_EQ(f.triple, (std::array<int32_t, 3>{1, 2, 3}));
  EXPECT_EQ(f.pair[1], "b");
  EXPECT_EQ(f.switches, (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(f.few.empty());
  EXPECT_EQ(Features::NEGATIVE, -7);
  EXPECT_EQ(Features::BIG, UINT64_MAX);
  EXPECT_STREQ(Features::GREETING, "hi # not a comment");

  EXPECT_EQ(geometry_msgs::msg::Quaternion{}.w, 1.0);
  const rcl_interfaces::msg::ParameterDescriptor d;
  EXPECT_FALSE(d.read_only);
  EXPECT_TRUE(d.floating_point_range.empty());
  EXPECT_EQ(sensor_msgs::msg::PointField::FLOAT32, 7);
  EXPECT_EQ(visualization_msgs::msg::Marker::DELETEALL, 3);
}

TEST(GeneratedTypes, RoundTripKeepsEveryField) {
  Features f;
  f.flag = false;
  f.precise = -2.5e-300;
  f.pair = {"", "xy"};
  f.switches = {false, true};
  f.few = {1, 65535};
  f.many = {1.0, -0.0, 3.5};
  f.corners[1].z = 7;
  f.some_points.resize(2);
  f.some_points[0].x = 9;
  f.labels = {"ab", "", "xyz"};
  EXPECT_EQ(from_wire<Features>(to_wire(f)), f);

  visualization_msgs::msg::MarkerArray arr;
  arr.markers.resize(2);
  arr.markers[1].points.resize(3);
  arr.markers[1].points[2].y = 4;
  arr.markers[1].text = "lid";
  arr.markers[1].mesh_file.data = {1, 2, 3};
  arr.markers[0].uv_coordinates.push_back({0.5f, 0.25f});
  EXPECT_EQ(from_wire<visualization_msgs::msg::MarkerArray>(to_wire(arr)), arr);

  sensor_msgs::msg::CameraInfo info;
  info.d = {0.1, 0.2, 0, 0, 0};
  info.k = {600, 0, 320, 0, 600, 240, 0, 0, 1};
  info.roi.do_rectify = true;
  EXPECT_EQ(from_wire<sensor_msgs::msg::CameraInfo>(to_wire(info)), info);

  quorvane_protocol::srv::ArmPosErrorCorrect::Response res;
  res.x = {0.01f};
  res.y = {-0.02f};
  res.z = {0.0f};
  EXPECT_EQ(from_wire<quorvane_protocol::srv::ArmPosErrorCorrect::Response>(to_wire(res)), res);
}

TEST(GeneratedTypes, LargeImageRoundTrip) {
  sensor_msgs::msg::Image img;
  img.height = 720;
  img.width = 1280;
  img.step = 1280 * 3;
  img.encoding = "bgr8";
  img.data.resize(size_t(img.step) * img.height);
  for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = static_cast<uint8_t>(i * 31 + 7);
  EXPECT_EQ(from_wire<sensor_msgs::msg::Image>(to_wire(img, img.data.size() + 256)), img);
}

// Payloads from the network are untrusted: every malformed one must fail with
// a CDR exception, never crash or allocate what the payload claims.
TEST(GeneratedTypes, MalformedPayloadsAreRefused) {
  sensor_msgs::msg::PointCloud2 cloud;
  cloud.fields.resize(1);
  cloud.fields[0].name = "x";
  cloud.data = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto wire = to_wire(cloud);

  // Cut at every length: each prefix is refused.
  for (size_t n = 4; n < wire.size(); ++n) {
    std::vector<uint8_t> cut(wire.begin(), wire.begin() + n);
    EXPECT_THROW(from_wire<sensor_msgs::msg::PointCloud2>(cut), CdrError) << "prefix " << n;
  }

  // A forged element count of ~4 billion for a sequence of structures.
  sensor_msgs::msg::Image img;
  img.data = {1};
  auto forged = to_wire(img);
  const size_t count_at = forged.size() - 1 - 4;
  const uint32_t huge = 0xFFFFFFF0u;
  std::memcpy(&forged[count_at], &huge, 4);
  EXPECT_THROW(from_wire<sensor_msgs::msg::Image>(forged), CdrError);

  visualization_msgs::msg::MarkerArray arr;
  auto forged_markers = to_wire(arr);
  std::memcpy(&forged_markers[4], &huge, 4);
  EXPECT_THROW(from_wire<visualization_msgs::msg::MarkerArray>(forged_markers), CdrError);
}

TEST(GeneratedTypes, BoundsAreEnforcedBothWays) {
  Features too_long_text;
  too_long_text.short_text = "123456";
  EXPECT_THROW(to_wire(too_long_text), CdrError);

  Features too_many;
  too_many.few = {1, 2, 3, 4, 5};
  EXPECT_THROW(to_wire(too_many), CdrError);

  Features label;
  label.labels = {"abcd"};
  EXPECT_THROW(to_wire(label), CdrError);

  // A peer that ignores the bound: its payload is refused on reading.
  rcl_interfaces::msg::ParameterDescriptor d;
  d.floating_point_range.resize(1);
  auto wire = to_wire(d);
  // Body offsets: name 0-4, type 5, description 8-12, additional_constraints
  // 16-20, read_only 21, dynamic_typing 22, floating_point_range count 24.
  const size_t count_at = 4 + 24;
  ASSERT_EQ(wire[count_at], 1);
  wire[count_at] = 2;
  EXPECT_THROW(from_wire<rcl_interfaces::msg::ParameterDescriptor>(wire), CdrError);
}

TEST(GeneratedTypes, YamlPrinterWritesBlockStyle) {
  sensor_msgs::msg::Image img;
  img.header.frame_id = "cam \"front\"";
  img.data.assign(3, 255);
  std::ostringstream out;
  to_block_style_yaml(img, out);
  const std::string text = out.str();
  EXPECT_NE(text.find("header:\n  stamp:\n    sec: 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("frame_id: \"cam \\\"front\\\"\""), std::string::npos) << text;
  EXPECT_NE(text.find("data:\n- 255\n- 255\n- 255\n"), std::string::npos) << text;
  EXPECT_EQ(to_yaml(std_msgs::msg::String{}), "data: \"\"\n");

  // Structures in a sequence start on the dash line, as block YAML does.
  sensor_msgs::msg::PointCloud2 cloud;
  cloud.fields.resize(2);
  cloud.fields[0].name = "x";
  cloud.fields[1].name = "y";
  cloud.fields[1].offset = 4;
  const std::string cloud_text = to_yaml(cloud);
  EXPECT_NE(cloud_text.find("fields:\n- name: \"x\"\n  offset: 0\n  datatype: 0\n  count: 0\n- "
                            "name: \"y\"\n  offset: 4\n"),
            std::string::npos)
      << cloud_text;
}
