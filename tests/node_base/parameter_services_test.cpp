// The node's own parameter services: rclcpp's answers, and a refusal with its
// reason for every request that rclcpp's own services let escape as an
// exception (which ends a node on ROS 2 Humble).
#include "ros_centre/parameter_services.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "fixture_parameter_requests/parameter_requests.h"
#include "fixture_ros_domain/ros_test_environment.h"

namespace nuvexia {
namespace {

namespace answers = parameter_answers;
namespace srv = rcl_interfaces::srv;
using rcl_interfaces::msg::Parameter;
using rcl_interfaces::msg::SetParametersResult;

const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new fixture_ros_domain::RosTestEnvironment);

Parameter Msg(const std::string& name, const rclcpp::ParameterValue& value) {
  return rclcpp::Parameter(name, value).to_parameter_msg();
}

// A node with the kinds of parameter the application has, and an on-set
// callback that fails by exception for two values, as a reload may.
class ParameterAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node = std::make_shared<rclcpp::Node>("answers", WithOwnParameterServices());
    node->declare_parameter("task_mode", 0);
    node->declare_parameter("tf_buffer_cache_time", 10.0);
    rcl_interfaces::msg::ParameterDescriptor read_only;
    read_only.read_only = true;
    node->declare_parameter("base_frame", "base_link", read_only);
    callback = node->add_on_set_parameters_callback([](const std::vector<rclcpp::Parameter>& ps) {
      for (const auto& p : ps) {
        if (p.get_name() != "task_mode" || p.get_type() != rclcpp::PARAMETER_INTEGER) continue;
        if (p.as_int() == 13) throw std::runtime_error("reload failed");
        if (p.as_int() == 14) throw 14;
      }
      SetParametersResult r;
      r.successful = true;
      return r;
    });
  }

  SetParametersResult Set(const Parameter& p) {
    srv::SetParameters::Request request;
    request.parameters = {p};
    srv::SetParameters::Response response;
    answers::SetParameters(*node, request, response);
    EXPECT_EQ(response.results.size(), 1u);
    return response.results.empty() ? SetParametersResult() : response.results.front();
  }

  SetParametersResult SetAtomically(const std::vector<Parameter>& ps) {
    srv::SetParametersAtomically::Request request;
    request.parameters = ps;
    srv::SetParametersAtomically::Response response;
    answers::SetParametersAtomically(*node, request, response);
    return response.result;
  }

  // How many entries the answers of get, get types and describe hold.
  std::vector<size_t> QueryAnswerSizes(const std::vector<std::string>& names) {
    srv::GetParameters::Request get;
    get.names = names;
    srv::GetParameters::Response values;
    answers::GetParameters(*node, get, values);
    srv::GetParameterTypes::Request get_types;
    get_types.names = names;
    srv::GetParameterTypes::Response types;
    answers::GetParameterTypes(*node, get_types, types);
    srv::DescribeParameters::Request describe;
    describe.names = names;
    srv::DescribeParameters::Response descriptors;
    answers::DescribeParameters(*node, describe, descriptors);
    return {values.values.size(), types.types.size(), descriptors.descriptors.size()};
  }

  rclcpp::Node::SharedPtr node;
  rclcpp::Node::OnSetParametersCallbackHandle::SharedPtr callback;
};

TEST_F(ParameterAnswersTest, EveryRefusalAnswersUnsuccessfulWithItsReason) {
  struct Row {
    std::string what;
    Parameter parameter;
    std::string reason;
    std::string atomic_reason;  // when it differs
  };
  const std::map<std::string, std::string> malformed_reasons = {
      {"empty name", "parameter name must not be empty"},
      {"type code 10", "Unknown type: 10"},
      {"type code 200", "Unknown type: 200"},
      {"type code 255", "Unknown type: 255"},
      {"no type (undeclare)", "cannot undeclare an statically typed parameter"},
  };
  std::vector<Row> rows;
  for (const auto& m : fixture_parameter_requests::MalformedParameters("task_mode")) {
    ASSERT_EQ(malformed_reasons.count(m.what), 1u) << m.what;
    rows.push_back({m.what, m.parameter, malformed_reasons.at(m.what), ""});
  }
  const std::vector<Row> refusals = {
      {"undeclared", Msg("nope", rclcpp::ParameterValue(1)),
       "parameter 'nope' cannot be set because it was not declared",
       "One or more parameters were not declared before setting"},
      {"read-only", Msg("base_frame", rclcpp::ParameterValue("odom")),
       "parameter 'base_frame' cannot be set because it is read-only", ""},
      {"wrong type", Msg("task_mode", rclcpp::ParameterValue("two")),
       "Wrong parameter type, parameter {task_mode} is of type {integer}, setting it to {string} "
       "is not allowed.",
       ""},
      {"callback throws", Msg("task_mode", rclcpp::ParameterValue(13)), "reload failed", ""},
      {"callback throws no exception", Msg("task_mode", rclcpp::ParameterValue(14)),
       "unknown error", ""},
  };
  rows.insert(rows.end(), refusals.begin(), refusals.end());

  const Parameter good = Msg("tf_buffer_cache_time", rclcpp::ParameterValue(5.0));
  for (const auto& row : rows) {
    const SetParametersResult one = Set(row.parameter);
    EXPECT_FALSE(one.successful) << row.what;
    EXPECT_EQ(one.reason, row.reason) << row.what;
    // All or nothing: the good change beside it is not made either.
    const SetParametersResult both = SetAtomically({good, row.parameter});
    EXPECT_FALSE(both.successful) << row.what;
    EXPECT_EQ(both.reason, row.atomic_reason.empty() ? row.reason : row.atomic_reason) << row.what;
    EXPECT_EQ(node->get_parameter("task_mode").as_int(), 0) << row.what;
    EXPECT_DOUBLE_EQ(node->get_parameter("tf_buffer_cache_time").as_double(), 10.0) << row.what;
  }
  EXPECT_TRUE(Set(Msg("task_mode", rclcpp::ParameterValue(1))).successful);
  EXPECT_EQ(node->get_parameter("task_mode").as_int(), 1);
}

// As rclcpp: one name that is not declared empties the whole answer.
TEST_F(ParameterAnswersTest, QueriesAnswerEveryNameOrNone) {
  const std::vector<std::pair<std::vector<std::string>, size_t>> rows = {
      {{"task_mode", "base_frame"}, 2u},
      {{"task_mode", "nope"}, 0u},
      {{""}, 0u},
      {{}, 0u},
  };
  for (const auto& [names, count] : rows) {
    EXPECT_EQ(QueryAnswerSizes(names), std::vector<size_t>(3, count))
        << (names.empty() ? "no names" : names.back());
  }
  srv::GetParameterTypes::Request get_types;
  get_types.names = {"base_frame", "task_mode"};
  srv::GetParameterTypes::Response types;
  answers::GetParameterTypes(*node, get_types, types);
  EXPECT_EQ(types.types,
            (std::vector<uint8_t>{rclcpp::PARAMETER_STRING, rclcpp::PARAMETER_INTEGER}));
}

// Seeded random requests to all six services: each answered in its shape
// (one set result per parameter, a reason with every refusal), and the
// declared parameters keep their types.
TEST_F(ParameterAnswersTest, RandomRequestsAreAllAnswered) {
  using fixture_parameter_requests::Service;
  const auto known = node->list_parameters({}, 0).names;
  for (uint32_t seed : {1u, 2u}) {
    fixture_parameter_requests::RequestFuzzer fuzzer(seed, known);
    for (int i = 0; i < 500; ++i) {
      const auto r = fuzzer.Next();
      const std::string what = "seed " + std::to_string(seed) + " request " + std::to_string(i);
      std::vector<SetParametersResult> results;
      switch (r.service) {
        case Service::kSet: {
          srv::SetParameters::Request request;
          request.parameters = r.parameters;
          srv::SetParameters::Response response;
          answers::SetParameters(*node, request, response);
          ASSERT_EQ(response.results.size(), r.parameters.size()) << what;
          results = response.results;
          break;
        }
        case Service::kSetAtomically:
          results = {SetAtomically(r.parameters)};
          break;
        case Service::kList: {
          srv::ListParameters::Request request;
          request.prefixes = r.prefixes;
          request.depth = r.depth;
          srv::ListParameters::Response response;
          answers::ListParameters(*node, request, response);
          break;
        }
        default: {  // the three queries by name: every name answered, or none
          const auto sizes = QueryAnswerSizes(r.names);
          for (size_t size : sizes) {
            EXPECT_TRUE(size == 0 || size == r.names.size()) << what;
          }
          break;
        }
      }
      for (const auto& result : results) {
        EXPECT_TRUE(result.successful || !result.reason.empty()) << what;
      }
    }
  }
  EXPECT_EQ(node->get_parameter("task_mode").get_type(), rclcpp::PARAMETER_INTEGER);
  EXPECT_EQ(node->get_parameter("tf_buffer_cache_time").get_type(), rclcpp::PARAMETER_DOUBLE);
  EXPECT_EQ(node->get_parameter("base_frame").as_string(), "base_link");
  EXPECT_TRUE(Set(Msg("task_mode", rclcpp::ParameterValue(2))).successful);
}

}  // namespace
}  // namespace nuvexia
