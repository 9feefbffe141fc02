// serialized_size() must predict the serialiser's output exactly (a writer
// sizes the DDS payload by it) and, given the destination, zero the padding
// that the serialiser skips.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cdr_test_util.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "lifecycle_msgs/srv/get_state.hpp"
#include "rosidl_test_msgs/msg/features.hpp"
#include "sensor_msgs/msg/camera_info.hpp"
#include "sensor_msgs/msg/image.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "sensor_msgs/msg/point_cloud2.hpp"
#include "std_msgs/msg/header.hpp"
#include "std_msgs/msg/string.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// Serialises into a buffer full of 0xff after letting serialized_size clear
// its padding; returns the bytes and the predicted end offset.
template <class T>
std::pair<Bytes, size_t> to_dirty_wire(const T& msg) {
  using Support = rosidl_runtime_cpp::MessageTypeSupport<T>;
  const size_t body = Support::serialized_size(msg, 0, nullptr);
  std::vector<char> buf(4 + body, static_cast<char>(0xff));
  EXPECT_EQ(Support::serialized_size(msg, 0, buf.data() + 4), body);
  eprosima::fastcdr::FastBuffer fb(buf.data(), buf.size());
  eprosima::fastcdr::Cdr cdr(fb, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
                             eprosima::fastcdr::Cdr::DDS_CDR);
  cdr.serialize_encapsulation();
  Support::serialize(cdr, msg);  // throws if the prediction was short
  return {Bytes(buf.begin(), buf.begin() + cdr.getSerializedDataLength()), body};
}

struct Case {
  const char* name;
  std::function<std::pair<Bytes, Bytes>()> run;  // {expected, got}
};

template <class T>
std::pair<Bytes, Bytes> compare(const T& msg) {
  const Bytes expected = cdr_test::to_wire(msg, 1 << 20);
  auto [got, body] = to_dirty_wire(msg);
  EXPECT_EQ(4 + body, expected.size());
  return {expected, got};
}

TEST(SerializedSize, PredictsLengthAndZeroesPaddingInADirtyBuffer) {
  const std::vector<Case> cases = {
      {"defaults of every field kind", [] { return compare(rosidl_test_msgs::msg::Features{}); }},
      {"filled sequences of every kind",
       [] {
         rosidl_test_msgs::msg::Features f;
         f.short_text = "ab";
         f.switches = {true, false, false, true, true};
         f.few = {1, 2, 3};
         f.many = {0.5, 1.5};
         f.some_points.resize(1);
         f.labels = {"x", "", "yz"};
         return compare(f);
       }},
      {"empty sequences before aligned fields",
       [] {
         rosidl_test_msgs::msg::Features f;
         f.switches.clear();
         return compare(f);
       }},
      {"string with an embedded NUL goes out cut",
       [] {
         std_msgs::msg::String s;
         s.data = std::string("ab\0cd", 5);
         return compare(s);
       }},
      {"empty structure", [] { return compare(lifecycle_msgs::srv::GetState::Request{}); }},
      {"doubles after odd strings",
       [] {
         geometry_msgs::msg::TransformStamped t;
         t.header.frame_id = "a";
         t.child_frame_id = "bc";
         t.transform.rotation.w = 1.0;
         return compare(t);
       }},
      {"odd image",
       [] {
         sensor_msgs::msg::Image img;
         img.header.frame_id = "cam";
         img.encoding = "mono8";
         img.width = 3;
         img.height = 1;
         img.step = 3;
         img.data = {1, 2, 3};
         return compare(img);
       }},
      {"point cloud with fields",
       [] {
         sensor_msgs::msg::PointCloud2 pc;
         pc.fields.resize(2);
         pc.fields[0].name = "x";
         pc.fields[1].name = "rgb";
         pc.data.assign(13, 9);
         return compare(pc);
       }},
      {"camera info fixed arrays",
       [] {
         sensor_msgs::msg::CameraInfo ci;
         ci.distortion_model = "plumb_bob";
         ci.d = {0.1, 0.2, 0.3};
         return compare(ci);
       }},
      {"joint state",
       [] {
         sensor_msgs::msg::JointState js;
         js.name = {"j1", "joint_2"};
         js.position = {1.0, 2.0};
         return compare(js);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [expected, got] = c.run();
    EXPECT_EQ(got, expected);
  }
}

TEST(SerializedSize, CountsFromTheGivenOffsetAndClearsOnlyPadding) {
  // A nested message pads as it would at its place inside the parent.
  std_msgs::msg::Header h;  // stamp (two uint32) then frame_id ""
  using Support = rosidl_runtime_cpp::MessageTypeSupport<std_msgs::msg::Header>;
  EXPECT_EQ(Support::serialized_size(h, 0), 8u + 5u);
  EXPECT_EQ(Support::serialized_size(h, 1), 17u);  // stamp at 4..12, frame_id 12..17

  const char x = static_cast<char>(0xff);
  std::vector<char> buf(8, x);
  EXPECT_EQ(rosidl_runtime_cpp::cdr_align(1, 4, buf.data()), 4u);
  EXPECT_EQ(buf, (std::vector<char>{x, 0, 0, 0, x, x, x, x}));
  EXPECT_EQ(rosidl_runtime_cpp::cdr_align(4, 8, nullptr), 8u);
  EXPECT_EQ(rosidl_runtime_cpp::cdr_align(8, 8, nullptr), 8u);
}

}  // namespace
