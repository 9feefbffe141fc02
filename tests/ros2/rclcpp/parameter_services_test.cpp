// A node's standard parameter services, called over DDS by a client node.
#include <future>

#include "rcl_interfaces/srv/describe_parameters.hpp"
#include "rcl_interfaces/srv/get_parameter_types.hpp"
#include "rcl_interfaces/srv/get_parameters.hpp"
#include "rcl_interfaces/srv/list_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters_atomically.hpp"
#include "rclcpp/parameter_service.hpp"
#include "std_msgs/msg/string.hpp"
#include "test_support.hpp"

using namespace std::chrono_literals;
namespace srv = rcl_interfaces::srv;

namespace {

class ParameterServicesTest : public rclcpp_test::RclcppTest {
 protected:
  void SetUp() override {
    RclcppTest::SetUp();
    server = std::make_shared<rclcpp::Node>("param_server", "/ns");
    server->declare_parameter("task_mode", 0);
    server->declare_parameter("base_frame", std::string("base_link"));
    server->declare_parameter("arm.speed", 0.5);
    server->declare_parameter("arm.joint.limit", std::vector<double>{1.0, 2.0});
    client = std::make_shared<rclcpp::Node>("param_client");
    executor.add_node(server);
    spinner = std::thread([this] { executor.spin(); });
  }
  void TearDown() override {
    executor.cancel();
    spinner.join();
    RclcppTest::TearDown();
  }

  template <class ServiceT>
  std::shared_ptr<typename ServiceT::Response> Call(const std::string& name,
                                                    typename ServiceT::Request request) {
    auto c = client->create_client<ServiceT>("/ns/param_server/" + name);
    if (!c->wait_for_service(fixture_wait::Scaled(30s))) return nullptr;
    rclcpp::executors::SingleThreadedExecutor e;
    e.add_node(client);
    // As in ROS 2, a server gives up a reply after 100 ms when it has not yet
    // discovered a brand-new client's reply reader; on a loaded machine that
    // can happen to the first request, so ask again (every request here can
    // be repeated).
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto future = c->async_send_request(std::make_shared<typename ServiceT::Request>(request));
      if (e.spin_until_future_complete(future, fixture_wait::Scaled(30s)) ==
          rclcpp::FutureReturnCode::SUCCESS) {
        return future.get();
      }
      c->remove_pending_request(future.request_id);
    }
    return nullptr;
  }

  static rcl_interfaces::msg::Parameter Msg(const std::string& name, rclcpp::ParameterValue v) {
    return rclcpp::Parameter(name, v).to_parameter_msg();
  }

  rclcpp::Node::SharedPtr server;
  rclcpp::Node::SharedPtr client;
  rclcpp::executors::MultiThreadedExecutor executor{rclcpp::ExecutorOptions(), 2};
  std::thread spinner;
};

TEST_F(ParameterServicesTest, GetAndTypesAnswerPerNameAndEmptyForUnknown) {
  srv::GetParameters::Request get;
  get.names = {"task_mode", "arm.joint.limit"};
  auto values = Call<srv::GetParameters>("get_parameters", get);
  ASSERT_TRUE(values);
  ASSERT_EQ(values->values.size(), 2u);
  EXPECT_EQ(values->values[0].type, rclcpp::PARAMETER_INTEGER);
  EXPECT_EQ(values->values[0].integer_value, 0);
  EXPECT_EQ(values->values[1].double_array_value, (std::vector<double>{1.0, 2.0}));
  // As rclcpp: one unknown name leaves the whole answer empty.
  get.names = {"task_mode", "nothing"};
  values = Call<srv::GetParameters>("get_parameters", get);
  ASSERT_TRUE(values);
  EXPECT_TRUE(values->values.empty());

  // As rclcpp: types only when every name is declared.
  const std::vector<std::pair<std::vector<std::string>, std::vector<uint8_t>>> type_rows = {
      {{"base_frame", "task_mode"}, {rclcpp::PARAMETER_STRING, rclcpp::PARAMETER_INTEGER}},
      {{"base_frame", "nothing"}, {}},
      {{"nothing"}, {}},
      {{""}, {}},
  };
  for (const auto& [names, expected] : type_rows) {
    srv::GetParameterTypes::Request types;
    types.names = names;
    auto t = Call<srv::GetParameterTypes>("get_parameter_types", types);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->types, expected) << names.back();
  }

  srv::DescribeParameters::Request describe;
  describe.names = {"arm.speed"};
  auto d = Call<srv::DescribeParameters>("describe_parameters", describe);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->descriptors.size(), 1u);
  EXPECT_EQ(d->descriptors[0].name, "arm.speed");
  EXPECT_EQ(d->descriptors[0].type, rclcpp::PARAMETER_DOUBLE);
}

TEST_F(ParameterServicesTest, SetGoesThroughTheChecksAndCallbacksOfTheNode) {
  std::vector<std::string> seen;
  auto handle =
      server->add_on_set_parameters_callback([&](const std::vector<rclcpp::Parameter>& ps) {
        for (const auto& p : ps) seen.push_back(p.get_name());
        rcl_interfaces::msg::SetParametersResult r;
        r.successful = true;
        return r;
      });
  srv::SetParameters::Request set;
  set.parameters = {Msg("task_mode", rclcpp::ParameterValue(int64_t{2})),
                    Msg("task_mode", rclcpp::ParameterValue(std::string("two"))),
                    Msg("undeclared", rclcpp::ParameterValue(true))};
  auto r = Call<srv::SetParameters>("set_parameters", set);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->results.size(), 3u);
  EXPECT_TRUE(r->results[0].successful);
  EXPECT_FALSE(r->results[1].successful);
  EXPECT_EQ(r->results[1].reason,
            "Wrong parameter type, parameter {task_mode} is of type {integer}, setting it to "
            "{string} is not allowed.");
  EXPECT_FALSE(r->results[2].successful);
  EXPECT_EQ(r->results[2].reason,
            "parameter 'undeclared' cannot be set because it was not declared");
  EXPECT_EQ(server->get_parameter("task_mode").as_int(), 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"task_mode"}));

  // rclcpp's texts for an undeclare of a statically typed parameter and for
  // an undeclared name in an atomic change.
  set.parameters = {Msg("task_mode", rclcpp::ParameterValue())};
  r = Call<srv::SetParameters>("set_parameters", set);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->results.size(), 1u);
  EXPECT_FALSE(r->results[0].successful);
  EXPECT_EQ(r->results[0].reason, "cannot undeclare an statically typed parameter");
  srv::SetParametersAtomically::Request undeclared;
  undeclared.parameters = {Msg("task_mode", rclcpp::ParameterValue(int64_t{3})),
                           Msg("undeclared", rclcpp::ParameterValue(true))};
  auto u = Call<srv::SetParametersAtomically>("set_parameters_atomically", undeclared);
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->result.successful);
  EXPECT_EQ(u->result.reason, "One or more parameters were not declared before setting");
  EXPECT_EQ(server->get_parameter("task_mode").as_int(), 2);

  // All or nothing: one bad value keeps the good one out.
  srv::SetParametersAtomically::Request atomic;
  atomic.parameters = {Msg("task_mode", rclcpp::ParameterValue(int64_t{3})),
                       Msg("arm.speed", rclcpp::ParameterValue(std::string("fast")))};
  auto a = Call<srv::SetParametersAtomically>("set_parameters_atomically", atomic);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->result.successful);
  EXPECT_EQ(server->get_parameter("task_mode").as_int(), 2);
  atomic.parameters.pop_back();
  a = Call<srv::SetParametersAtomically>("set_parameters_atomically", atomic);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->result.successful);
  EXPECT_EQ(server->get_parameter("task_mode").as_int(), 3);

  // A type code no parameter has is refused, not taken for another type.
  auto bogus = Msg("task_mode", rclcpp::ParameterValue(int64_t{4}));
  bogus.value.type = 42;
  set.parameters = {bogus};
  r = Call<srv::SetParameters>("set_parameters", set);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->results.size(), 1u);
  EXPECT_FALSE(r->results[0].successful);
  EXPECT_EQ(r->results[0].reason, "Unknown type: 42");
  EXPECT_EQ(server->get_parameter("task_mode").as_int(), 3);
}

TEST_F(ParameterServicesTest, ListByPrefixAndDepth) {
  struct Case {
    std::vector<std::string> prefixes;
    uint64_t depth;
    std::vector<std::string> names;
    std::vector<std::string> prefixes_found;
  };
  const std::vector<Case> cases = {
      {{},
       0,
       {"arm.joint.limit", "arm.speed", "base_frame", "task_mode", "use_sim_time"},
       {"arm.joint", "arm"}},
      {{}, 1, {"base_frame", "task_mode", "use_sim_time"}, {}},
      {{"arm"}, 0, {"arm.joint.limit", "arm.speed"}, {"arm.joint", "arm"}},
      // As rclcpp counts it, the separator after the prefix is one level.
      {{"arm"}, 1, {}, {}},
      {{"arm"}, 2, {"arm.speed"}, {"arm"}},
      {{"arm.joint.limit"}, 1, {"arm.joint.limit"}, {"arm.joint"}},
  };
  for (const auto& c : cases) {
    srv::ListParameters::Request list;
    list.prefixes = c.prefixes;
    list.depth = c.depth;
    auto r = Call<srv::ListParameters>("list_parameters", list);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result.names, c.names) << c.depth;
    EXPECT_EQ(r->result.prefixes, c.prefixes_found) << c.depth;
  }
}

// The services have their own group: a handler that holds the node's default
// group does not keep parameter requests waiting.
TEST_F(ParameterServicesTest, ServedWhileTheDefaultGroupIsBusy) {
  std::promise<void> release;
  auto released = release.get_future().share();
  // The timer may still be running when this body ends (the executor stops in
  // TearDown), so it holds what it uses by value.
  auto busy = std::make_shared<std::atomic<bool>>(false);
  auto timer = server->create_wall_timer(1ms, [released, busy] {
    *busy = true;
    released.wait();
  });
  ASSERT_TRUE(rclcpp_test::eventually([&] { return busy->load(); }));
  srv::GetParameters::Request get;
  get.names = {"base_frame"};
  auto r = Call<srv::GetParameters>("get_parameters", get);
  release.set_value();
  timer->cancel();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->values.size(), 1u);
  EXPECT_EQ(r->values[0].string_value, "base_link");
}

TEST_F(ParameterServicesTest, SwitchedOffByNodeOptions) {
  auto quiet = std::make_shared<rclcpp::Node>(
      "quiet", rclcpp::NodeOptions().start_parameter_services(false));
  auto c = client->create_client<srv::GetParameters>("/quiet/get_parameters");
  EXPECT_FALSE(c->wait_for_service(500ms));
  auto on = client->create_client<srv::GetParameters>("/param_client/get_parameters");
  EXPECT_TRUE(on->wait_for_service(fixture_wait::Scaled(30s)));
}

}  // namespace
