// Parameter values printed as `ros2 param get` prints them.
#include <gtest/gtest.h>

#include "param_text.hpp"

namespace {

using rcl_interfaces::msg::ParameterValue;

ParameterValue Typed(uint8_t type) {
  ParameterValue v;
  v.type = type;
  return v;
}

TEST(ParamText, EachTypeAsRos2ParamPrintsIt) {
  struct Case {
    ParameterValue value;
    const char* text;
  };
  std::vector<Case> cases;
  cases.push_back({Typed(0), "Parameter not set."});
  {
    auto v = Typed(1);
    v.bool_value = true;
    cases.push_back({v, "Boolean value is: True"});
  }
  {
    auto v = Typed(2);
    v.integer_value = -7;
    cases.push_back({v, "Integer value is: -7"});
  }
  {
    auto v = Typed(3);
    v.double_value = 0.1;
    cases.push_back({v, "Double value is: 0.1"});
    v.double_value = 10.0;
    cases.push_back({v, "Double value is: 10.0"});
  }
  {
    auto v = Typed(4);
    v.string_value = "/cam/color/image_raw";
    cases.push_back({v, "String value is: /cam/color/image_raw"});
  }
  {
    auto v = Typed(7);
    v.integer_array_value = {1, 2};
    cases.push_back({v, "Integer values are: array('q', [1, 2])"});
  }
  {
    auto v = Typed(8);
    v.double_array_value = {0.5, 1.0};
    cases.push_back({v, "Double values are: array('d', [0.5, 1.0])"});
  }
  {
    auto v = Typed(9);
    v.string_array_value = {"a", "b"};
    cases.push_back({v, "String values are: ['a', 'b']"});
  }
  for (const auto& c : cases) EXPECT_EQ(ros_cli::parameterValueText(c.value), c.text);
}

}  // namespace
