// Descriptor ranges: a value outside integer_range or floating_point_range
// is refused when declared (default or override) and when set.
#include <cmath>
#include <limits>

#include "test_support.hpp"

using rcl_interfaces::msg::ParameterDescriptor;

namespace {

class ParameterRangeTest : public rclcpp_test::RclcppTest {};

ParameterDescriptor DoubleRange(double from, double to, double step) {
  ParameterDescriptor d;
  d.floating_point_range.resize(1);
  d.floating_point_range[0].from_value = from;
  d.floating_point_range[0].to_value = to;
  d.floating_point_range[0].step = step;
  return d;
}

ParameterDescriptor IntegerRange(int64_t from, int64_t to, uint64_t step) {
  ParameterDescriptor d;
  d.integer_range.resize(1);
  d.integer_range[0].from_value = from;
  d.integer_range[0].to_value = to;
  d.integer_range[0].step = step;
  return d;
}

struct Row {
  const char* what;
  ParameterDescriptor descriptor;
  rclcpp::ParameterValue lower_end;  // a valid value to start from
  rclcpp::ParameterValue value;
  bool accepted;
};

std::vector<Row> Rows() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using V = rclcpp::ParameterValue;
  return {
      {"above [0, 1]", DoubleRange(0, 1, 0), V(0.0), V(2.0), false},
      {"below [0, 1]", DoubleRange(0, 1, 0), V(0.0), V(-0.1), false},
      {"NaN", DoubleRange(0, 1, 0), V(0.0), V(nan), false},
      {"inside [0, 1]", DoubleRange(0, 1, 0), V(0.0), V(0.5), true},
      {"upper end", DoubleRange(0, 1, 0), V(0.0), V(1.0), true},
      {"on a 0.1 step", DoubleRange(0, 1, 0.1), V(0.0), V(0.1 + 0.2), true},
      {"off a 0.25 step", DoubleRange(0, 1, 0.25), V(0.0), V(0.3), false},
      {"upper end off the step", DoubleRange(0, 1, 0.3), V(0.0), V(1.0), true},
      {"integer above", IntegerRange(0, 10, 0), V(int64_t(0)), V(int64_t(11)), false},
      {"integer on a step of 3", IntegerRange(0, 10, 3), V(int64_t(0)), V(int64_t(6)), true},
      {"integer off the step", IntegerRange(0, 10, 3), V(int64_t(0)), V(int64_t(7)), false},
      {"integer end off the step", IntegerRange(0, 10, 3), V(int64_t(0)), V(int64_t(10)), true},
      {"full int64 range",
       IntegerRange(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 2),
       V(int64_t(0)), V(std::numeric_limits<int64_t>::max() - 1), true},
  };
}

std::string Reason(const Row& r) {
  const bool integer = r.value.get_type() == rclcpp::PARAMETER_INTEGER;
  return std::string("Parameter {p} doesn't comply with ") +
         (integer ? "integer" : "floating point") + " range.";
}

TEST_F(ParameterRangeTest, DeclareRefusesADefaultOutsideTheRange) {
  for (const auto& r : Rows()) {
    SCOPED_TRACE(r.what);
    auto node = std::make_shared<rclcpp::Node>("range_declare");
    if (r.accepted) {
      EXPECT_NO_THROW(node->declare_parameter("p", r.value, r.descriptor));
      continue;
    }
    try {
      node->declare_parameter("p", r.value, r.descriptor);
      ADD_FAILURE() << "declared";
    } catch (const rclcpp::exceptions::InvalidParameterValueException& e) {
      EXPECT_NE(std::string(e.what()).find(Reason(r)), std::string::npos) << e.what();
    }
    EXPECT_FALSE(node->has_parameter("p"));
  }
}

TEST_F(ParameterRangeTest, SetRefusesAValueOutsideTheRangeAndKeepsTheOldOne) {
  for (const auto& r : Rows()) {
    SCOPED_TRACE(r.what);
    auto node = std::make_shared<rclcpp::Node>("range_set");
    node->declare_parameter("p", r.lower_end, r.descriptor);
    const auto result = node->set_parameter(rclcpp::Parameter("p", r.value));
    EXPECT_EQ(result.successful, r.accepted);
    if (r.accepted) continue;
    EXPECT_EQ(result.reason, Reason(r));
    EXPECT_EQ(node->get_parameter("p").get_parameter_value(), r.lower_end);
  }
}

TEST_F(ParameterRangeTest, OverridesOutsideTheRangeAreRefusedAtDeclaration) {
  rclcpp::NodeOptions options;
  options.parameter_overrides({rclcpp::Parameter("gain", 2.0), rclcpp::Parameter("level", 5)});
  auto node = std::make_shared<rclcpp::Node>("range_override", options);
  EXPECT_THROW(node->declare_parameter("gain", 0.5, DoubleRange(0, 1, 0)),
               rclcpp::exceptions::InvalidParameterValueException);
  EXPECT_THROW(node->declare_parameter("level", rclcpp::PARAMETER_INTEGER, IntegerRange(0, 3, 0)),
               rclcpp::exceptions::InvalidParameterValueException);
  // A range of the other kind does not apply.
  EXPECT_EQ(node->declare_parameter("level", 1, DoubleRange(0, 1, 0)), 5);
}

}  // namespace
