// Byte-exact wire images, computed by hand from the CDR rules: little-endian,
// each primitive aligned to its size counted from after the 4-byte
// encapsulation header, strings as uint32 length (with the NUL) + bytes + NUL,
// sequences as uint32 count + elements, fixed arrays without a count.
#include <gtest/gtest.h>

#include "cdr_test_util.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "lifecycle_msgs/srv/get_state.hpp"
#include "sensor_msgs/msg/image.hpp"
#include "std_msgs/msg/string.hpp"

using cdr_test::from_wire;
using cdr_test::to_wire;
using Bytes = std::vector<uint8_t>;

TEST(CdrBytes, StringMessage) {
  std_msgs::msg::String msg;
  msg.data = "hello";
  const Bytes expected = {0x00, 0x01, 0x00, 0x00,  // CDR_LE
                          0x06, 0x00, 0x00, 0x00,  // length incl. NUL
                          'h',  'e',  'l',  'l',  'o', 0x00};
  EXPECT_EQ(to_wire(msg), expected);
  EXPECT_EQ(from_wire<std_msgs::msg::String>(expected), msg);

  // An empty string still carries its NUL.
  EXPECT_EQ(to_wire(std_msgs::msg::String{}), (Bytes{0, 1, 0, 0, 1, 0, 0, 0, 0}));
}

TEST(CdrBytes, SmallImageWithPadding) {
  sensor_msgs::msg::Image img;
  img.header.stamp.sec = 1;
  img.header.stamp.nanosec = 2;
  img.header.frame_id = "cam";
  img.height = 2;
  img.width = 1;
  img.encoding = "mono8";
  img.is_bigendian = 0;
  img.step = 1;
  img.data = {0xAA, 0xBB};
  const Bytes expected = {0x00, 0x01, 0x00, 0x00,                              // CDR_LE
                          0x01, 0x00, 0x00, 0x00,                              // stamp.sec
                          0x02, 0x00, 0x00, 0x00,                              // stamp.nanosec
                          0x04, 0x00, 0x00, 0x00, 'c', 'a', 'm', 0,            // frame_id
                          0x02, 0x00, 0x00, 0x00,                              // height
                          0x01, 0x00, 0x00, 0x00,                              // width
                          0x06, 0x00, 0x00, 0x00, 'm', 'o', 'n', 'o', '8', 0,  // encoding
                          0x00,                                                // is_bigendian
                          0x00,                                                // padding to 4
                          0x01, 0x00, 0x00, 0x00,                              // step
                          0x02, 0x00, 0x00, 0x00,                              // data count
                          0xAA, 0xBB};
  EXPECT_EQ(to_wire(img), expected);
  EXPECT_EQ(from_wire<sensor_msgs::msg::Image>(expected), img);
}

TEST(CdrBytes, DoublesAlignToEightAfterHeader) {
  geometry_msgs::msg::TransformStamped t;
  t.header.frame_id = "a";          // body so far: 4 + 4 + 4 + 2 = 14 bytes
  t.child_frame_id = "b";           // aligned to 16, then 4 + 2 -> 22
  t.transform.translation.x = 1.0;  // aligned to 24
  const Bytes wire = to_wire(t);
  ASSERT_EQ(wire.size(), 4u + 24u + 7u * 8u);
  const Bytes one_le = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_EQ(Bytes(wire.begin() + 4 + 24, wire.begin() + 4 + 32), one_le);
  const Bytes padding = {wire[4 + 14], wire[4 + 15], wire[4 + 22], wire[4 + 23]};
  EXPECT_EQ(padding, Bytes(4, 0));
  EXPECT_EQ(from_wire<geometry_msgs::msg::TransformStamped>(wire), t);
}

TEST(CdrBytes, EmptyStructureCarriesOneByte) {
  EXPECT_EQ(to_wire(lifecycle_msgs::srv::GetState::Request{}), (Bytes{0, 1, 0, 0, 0}));
}

TEST(CdrBytes, TypeNamesFollowDdsConvention) {
  using rosidl_runtime_cpp::MessageTypeSupport;
  EXPECT_STREQ(MessageTypeSupport<std_msgs::msg::String>::dds_type_name(),
               "std_msgs::msg::dds_::String_");
  EXPECT_STREQ(MessageTypeSupport<lifecycle_msgs::srv::GetState::Request>::dds_type_name(),
               "lifecycle_msgs::srv::dds_::GetState_Request_");
  EXPECT_STREQ(MessageTypeSupport<lifecycle_msgs::srv::GetState::Response>::dds_type_name(),
               "lifecycle_msgs::srv::dds_::GetState_Response_");
  EXPECT_STREQ(
      rosidl_runtime_cpp::ServiceTypeSupport<lifecycle_msgs::srv::GetState>::ros_type_name(),
      "lifecycle_msgs/srv/GetState");
  static_assert(rosidl_runtime_cpp::is_message<std_msgs::msg::String>::value);
  static_assert(rosidl_runtime_cpp::is_service<lifecycle_msgs::srv::GetState>::value);
  static_assert(!rosidl_runtime_cpp::is_message<lifecycle_msgs::srv::GetState>::value);
}
