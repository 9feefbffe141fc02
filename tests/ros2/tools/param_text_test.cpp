// Parameter values printed as `ros2 param get` prints them and read as
// `ros2 param set` reads them.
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

// Each text read as ros2 param set reads it, shown by what ros2 param get
// would print for the value sent.
TEST(ParamText, SetValuesAreReadAsRos2ParamReadsThem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1", "Integer value is: 1"},
      {"-42", "Integer value is: -42"},
      {"2.5", "Double value is: 2.5"},
      {"-.5e+3", "Double value is: -500.0"},
      {"true", "Boolean value is: True"},
      {"off", "Boolean value is: False"},
      {"hello", "String value is: hello"},
      {"'7'", "String value is: 7"},
      {"1e5", "String value is: 1e5"},  // YAML 1.1: no dot, no float
      {"[1, 2]", "Integer values are: array('q', [1, 2])"},
      {"[0.5, 1.5]", "Double values are: array('d', [0.5, 1.5])"},
      {"[a, 'b']", "String values are: ['a', 'b']"},
      {"[true, false]", "Boolean values are: [True, False]"},
      // Mixed or nested lists, maps, broken YAML and integers beyond 64
      // bits go as the text itself.
      {"[1, 2.5]", "String value is: [1, 2.5]"},
      {"[[1], [2]]", "String value is: [[1], [2]]"},
      {"{a: 1}", "String value is: {a: 1}"},
      {"[1, 2", "String value is: [1, 2"},
      {"99999999999999999999", "String value is: 99999999999999999999"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(ros_cli::parameterValueText(ros_cli::parameterValueFromText(text)), shown) << text;
  }
}

}  // namespace
