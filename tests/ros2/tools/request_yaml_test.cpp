#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include "request_yaml.hpp"

namespace {

using ArmPos = quorvane_protocol::srv::ArmPosErrorCorrect::Request;
using Common = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Request;

TEST(RequestYaml, FillsTheFieldsOfBothServices) {
  std::string error;
  ArmPos pos;
  ASSERT_TRUE(
      ros_cli::requestFromYaml("{toilet_id: t-01, task_type: {task_name: close_lid, pose: {x: 1.5, "
                               "qw: 1}}, path_id: 3, endpose_index: -1}",
                               pos, &error))
      << error;
  EXPECT_EQ(pos.toilet_id, "t-01");
  EXPECT_EQ(pos.path_id, 3);
  EXPECT_EQ(pos.endpose_index, -1);
  // An inline map becomes the YAML document the node parses.
  const YAML::Node doc = YAML::Load(pos.task_type);
  EXPECT_EQ(doc["task_name"].as<std::string>(), "close_lid");
  EXPECT_EQ(doc["pose"]["x"].as<double>(), 1.5);

  Common common;
  ASSERT_TRUE(ros_cli::requestFromYaml("request: 'task_name: open_lid'", common, &error)) << error;
  EXPECT_EQ(common.request, "task_name: open_lid");
  ASSERT_TRUE(ros_cli::requestFromYaml("", common, &error)) << "empty text keeps the defaults";
}

TEST(RequestYaml, RefusesWhatIsNotARequest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1, 2]", "must be a YAML map"},
      {"{toilet_id: a, colour: red}", "unknown field 'colour'"},
      {"{path_id: three}", "field 'path_id'"},
      {"{path_id: 4294967296}", "int32 range"},
      {"{endpose_index: [1]}", "field 'endpose_index'"},
      {"{toilet_id: [unclosed", "invalid YAML"},
  };
  for (const auto& [text, expected] : cases) {
    ArmPos pos;
    std::string error;
    EXPECT_FALSE(ros_cli::requestFromYaml(text, pos, &error)) << text;
    EXPECT_NE(error.find(expected), std::string::npos) << text << " -> " << error;
  }
}

}  // namespace
