// Everyday rclcpp idioms that must mean what they mean in ROS 2 Humble.
#include <chrono>

#include "test_support.hpp"

using namespace std::chrono_literals;

namespace {

class IdiomsTest : public rclcpp_test::RclcppTest {};

TEST_F(IdiomsTest, NodeFactoriesAndCallbackHandleNames) {
  rclcpp::Node::SharedPtr node = rclcpp::Node::make_shared("idioms", "/lab");
  EXPECT_STREQ(node->get_fully_qualified_name(), "/lab/idioms");
  rclcpp::Node::UniquePtr owned = rclcpp::Node::make_unique("idioms_owned");
  EXPECT_STREQ(owned->get_name(), "idioms_owned");

  rclcpp::node_interfaces::OnSetParametersCallbackHandle::SharedPtr handle =
      node->add_on_set_parameters_callback([](const std::vector<rclcpp::Parameter>&) {
        rcl_interfaces::msg::SetParametersResult r;
        r.successful = false;
        r.reason = "frozen";
        return r;
      });
  rclcpp::Node::OnSetParametersCallbackHandle::SharedPtr same = handle;
  EXPECT_THROW(node->declare_parameter("gain", 1.0),
               rclcpp::exceptions::InvalidParameterValueException);
  node->remove_on_set_parameters_callback(same.get());
  EXPECT_EQ(node->declare_parameter("gain", 1.0), 1.0);
}

TEST_F(IdiomsTest, DeclareParametersUnderANamespace) {
  rclcpp::NodeOptions options;
  options.parameter_overrides({rclcpp::Parameter("camera.fps", 15)});
  auto node = rclcpp::Node::make_shared("idioms_params", options);
  const auto values = node->declare_parameters<int64_t>("camera", {{"fps", 30}, {"width", 640}});
  EXPECT_EQ(values, (std::vector<int64_t>{15, 640}));  // map order: fps, width
  EXPECT_EQ(node->get_parameter("camera.width").as_int(), 640);

  rcl_interfaces::msg::ParameterDescriptor read_only;
  read_only.read_only = true;
  node->declare_parameters<std::string>("", {{"frame", {"base_link", read_only}}});
  EXPECT_TRUE(node->describe_parameter("frame").read_only);
  EXPECT_FALSE(node->set_parameter(rclcpp::Parameter("frame", "x")).successful);
}

TEST_F(IdiomsTest, RateKeepsItsScheduleAndRestartsAfterAnOverrun) {
  rclcpp::WallRate rate(20.0);  // 50 ms
  EXPECT_EQ(rate.period(), 50ms);
  EXPECT_TRUE(rate.is_steady());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) rate.sleep();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);  // measured from just after it began

  // A cycle longer than two periods: no sleep, and no burst to catch up. A
  // longer period leaves a busy machine room between the two calls.
  rclcpp::WallRate slow(4.0);  // 250 ms
  slow.sleep();
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(slow.sleep());
  EXPECT_TRUE(slow.sleep());
  EXPECT_FALSE(rclcpp::Rate(10ms).is_steady());
}

}  // namespace
