// Node parameters: declaration, typed access, changes, callbacks, and the
// overrides from the command line and parameter files.
#include <fstream>

#include "argument_parsing.hpp"

#include "test_support.hpp"

using namespace std::chrono_literals;
using rcl_interfaces::msg::ParameterDescriptor;
using rcl_interfaces::msg::SetParametersResult;

namespace {

class ParametersTest : public rclcpp_test::RclcppTest {};

TEST_F(ParametersTest, DeclaredValuesReadBackWithTheirTypes) {
  auto node = std::make_shared<rclcpp::Node>("typed");
  EXPECT_EQ(node->declare_parameter("flag", true), true);
  EXPECT_EQ(node->declare_parameter("count", 3), 3);
  EXPECT_DOUBLE_EQ(node->declare_parameter("ratio", 0.5), 0.5);
  EXPECT_EQ(node->declare_parameter("topic", "/camera"), "/camera");
  EXPECT_EQ(node->declare_parameter("ids", std::vector<int64_t>{1, 2}),
            (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(node->declare_parameter("gains", std::vector<double>{0.1, 0.2}),
            (std::vector<double>{0.1, 0.2}));
  EXPECT_EQ(node->declare_parameter("names", std::vector<std::string>{"a", "b"}),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(node->declare_parameter("mask", std::vector<bool>{true, false}),
            (std::vector<bool>{true, false}));

  EXPECT_TRUE(node->has_parameter("count"));
  EXPECT_FALSE(node->has_parameter("missing"));
  EXPECT_EQ(node->get_parameter("count").as_int(), 3);
  EXPECT_EQ(node->get_parameter("count").get_type(), rclcpp::PARAMETER_INTEGER);
  EXPECT_EQ(node->get_parameter("names").as_string_array().size(), 2u);
  int count = 0;
  EXPECT_TRUE(node->get_parameter("count", count));
  EXPECT_EQ(count, 3);
  std::string fallback;
  EXPECT_FALSE(node->get_parameter_or("missing", fallback, std::string("dflt")));
  EXPECT_EQ(fallback, "dflt");
  // use_sim_time is declared by every node.
  EXPECT_FALSE(node->get_parameter("use_sim_time").as_bool());
}

TEST_F(ParametersTest, MisuseRaisesTheRosExceptions) {
  auto node = std::make_shared<rclcpp::Node>("misuse");
  node->declare_parameter("count", 3);
  EXPECT_THROW(node->declare_parameter("count", 4),
               rclcpp::exceptions::ParameterAlreadyDeclaredException);
  EXPECT_THROW(node->get_parameter("nope"), rclcpp::exceptions::ParameterNotDeclaredException);
  EXPECT_THROW(node->set_parameter(rclcpp::Parameter("nope", 1)),
               rclcpp::exceptions::ParameterNotDeclaredException);
  EXPECT_THROW(node->get_parameter("count").as_string(), rclcpp::ParameterTypeException);
  EXPECT_THROW(node->declare_parameter("", 1), rclcpp::exceptions::InvalidParametersException);
  node->declare_parameter("later", rclcpp::PARAMETER_DOUBLE);
  EXPECT_THROW(node->get_parameter("later"), rclcpp::exceptions::ParameterUninitializedException);

  // A refused undeclare says what rclcpp says.
  ParameterDescriptor ro;
  ro.read_only = true;
  ro.dynamic_typing = true;
  node->declare_parameter("fixed", 1, ro);
  const auto undeclare_error = [&](const std::string& name) -> std::string {
    try {
      node->undeclare_parameter(name);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "undeclared";
  };
  EXPECT_EQ(undeclare_error("nope"),
            "cannot undeclare parameter 'nope' which has not yet been declared");
  EXPECT_EQ(undeclare_error("fixed"), "cannot undeclare parameter 'fixed' because it is read-only");
  EXPECT_EQ(undeclare_error("count"),
            "parameter 'count' has invalid type: cannot undeclare an statically typed parameter");
}

TEST_F(ParametersTest, SetChecksTypeReadOnlyAndCallbacks) {
  auto node = std::make_shared<rclcpp::Node>("setter");
  node->declare_parameter("rate", 10.0);
  ParameterDescriptor ro;
  ro.read_only = true;
  node->declare_parameter("frame", "map", ro);
  ParameterDescriptor dyn;
  dyn.dynamic_typing = true;
  node->declare_parameter("anything", 1, dyn);

  EXPECT_TRUE(node->set_parameter(rclcpp::Parameter("rate", 20.0)).successful);
  EXPECT_DOUBLE_EQ(node->get_parameter("rate").as_double(), 20.0);
  const auto wrong = node->set_parameter(rclcpp::Parameter("rate", "fast"));
  EXPECT_FALSE(wrong.successful);
  EXPECT_NE(wrong.reason.find("Wrong parameter type"), std::string::npos);
  EXPECT_FALSE(node->set_parameter(rclcpp::Parameter("frame", "odom")).successful);
  EXPECT_EQ(node->get_parameter("frame").as_string(), "map");
  EXPECT_TRUE(node->set_parameter(rclcpp::Parameter("anything", "text")).successful);
  // A value of no type undeclares, as in rclcpp: refused for a statically
  // typed parameter, done for a dynamically typed one.
  const auto kept = node->set_parameter(rclcpp::Parameter("rate"));
  EXPECT_FALSE(kept.successful);
  EXPECT_EQ(kept.reason, "cannot undeclare an statically typed parameter");
  EXPECT_DOUBLE_EQ(node->get_parameter("rate").as_double(), 20.0);
  EXPECT_TRUE(node->set_parameter(rclcpp::Parameter("anything")).successful);
  EXPECT_FALSE(node->has_parameter("anything"));

  std::vector<std::string> seen;
  auto handle = node->add_on_set_parameters_callback([&](const std::vector<rclcpp::Parameter>& ps) {
    SetParametersResult r;
    r.successful = true;
    for (const auto& p : ps) {
      seen.push_back(p.get_name());
      if ((p.get_name() == "rate" && p.as_double() < 0) ||
          (p.get_name() == "limit" && p.as_int() > 100)) {
        r.successful = false;
        r.reason = p.get_name() + " out of range";
      }
    }
    return r;
  });
  const auto refused = node->set_parameter(rclcpp::Parameter("rate", -1.0));
  EXPECT_FALSE(refused.successful);
  EXPECT_EQ(refused.reason, "rate out of range");
  EXPECT_DOUBLE_EQ(node->get_parameter("rate").as_double(), 20.0);
  // A declaration the callback refuses fails and leaves nothing declared.
  EXPECT_THROW(node->declare_parameter("limit", 500),
               rclcpp::exceptions::InvalidParameterValueException);
  EXPECT_FALSE(node->has_parameter("limit"));
  EXPECT_EQ(node->declare_parameter("limit", 50), 50);
}

TEST_F(ParametersTest, CallbackMayNotChangeParametersAndCanBeRemoved) {
  auto node = std::make_shared<rclcpp::Node>("reentry");
  node->declare_parameter("a", 1);
  auto handle = node->add_on_set_parameters_callback([&](const std::vector<rclcpp::Parameter>&) {
    node->set_parameter(rclcpp::Parameter("a", 5));
    return SetParametersResult();
  });
  EXPECT_THROW(node->set_parameter(rclcpp::Parameter("a", 2)),
               rclcpp::exceptions::ParameterModifiedInCallbackException);
  node->remove_on_set_parameters_callback(handle.get());
  EXPECT_TRUE(node->set_parameter(rclcpp::Parameter("a", 2)).successful);
  EXPECT_EQ(node->get_parameter("a").as_int(), 2);
}

TEST_F(ParametersTest, OverrideOfAnotherTypeIsRejectedAtDeclaration) {
  auto node = std::make_shared<rclcpp::Node>(
      "bad_override", rclcpp::NodeOptions().arguments({"--ros-args", "-p", "rate:=fast"}));
  EXPECT_THROW(node->declare_parameter("rate", 10.0),
               rclcpp::exceptions::InvalidParameterTypeException);
  // ignore_override keeps the default.
  EXPECT_DOUBLE_EQ(node->declare_parameter("rate", 10.0, ParameterDescriptor(), true), 10.0);
}

TEST(ParameterValueText, CommandLineValuesGetTheirYamlType) {
  using rclcpp::ParameterValue;
  using rclcpp::detail::parse_parameter_value;
  const std::vector<std::pair<std::string, ParameterValue>> cases = {
      {"42", ParameterValue(int64_t{42})},
      {"-7", ParameterValue(int64_t{-7})},
      {"1.5", ParameterValue(1.5)},
      {"1e3", ParameterValue(1000.0)},
      {"true", ParameterValue(true)},
      {"False", ParameterValue(false)},
      {"'5'", ParameterValue("5")},
      {"/camera/color", ParameterValue("/camera/color")},
      {"1.2.3", ParameterValue("1.2.3")},
      {"[1, 2]", ParameterValue(std::vector<int64_t>{1, 2})},
      {"[1, 2.5]", ParameterValue(std::vector<double>{1.0, 2.5})},
      {"[a, 'b']", ParameterValue(std::vector<std::string>{"a", "b"})},
      {"[true, false]", ParameterValue(std::vector<bool>{true, false})},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_parameter_value(text), expected) << text;
  }
  for (const std::string bad : {"[true, 1]", "99999999999999999999", "[]", "{a: 1}", "[[1]]"}) {
    EXPECT_THROW(parse_parameter_value(bad), rclcpp::exceptions::RCLInvalidROSArgsError) << bad;
  }
}

// Parameter values from files and -p rules: the precedence ROS 2 uses.
class OverridePrecedenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rclcpp_test::use_private_domain();
    file_ = ::testing::TempDir() + rclcpp_test::unique("params") + ".yaml";
    std::ofstream f(file_);
    f << "/**:\n"
         "  ros__parameters:\n"
         "    wild_only: 1\n"
         "    both: wild\n"
         "    cli_vs_wild: file\n"
         "    nested:\n"
         "      depth: 2\n"
         "/robot/cam_node:\n"
         "  ros__parameters:\n"
         "    both: node\n"
         "    cli_vs_node: file\n"
         "    list: [1.5, 2.5]\n"
         "    quoted: \"42\"\n"
         "other_node:\n"
         "  ros__parameters:\n"
         "    wild_only: 99\n";
  }
  void TearDown() override {
    rclcpp::shutdown();
    std::remove(file_.c_str());
  }
  std::string file_;
};

TEST_F(OverridePrecedenceTest, FilesCommandLineAndNodeOptionsCombine) {
  std::vector<std::string> args{"prog",
                                "--ros-args",
                                "--params-file",
                                file_,
                                "-p",
                                "cli_vs_wild:=cli",
                                "-p",
                                "cli_vs_node:=cli",
                                "-p",
                                "only_cli:=[1, 2, 3]"};
  std::vector<const char*> argv;
  for (auto& a : args) argv.push_back(a.c_str());
  rclcpp::init(static_cast<int>(argv.size()), argv.data(), rclcpp::InitOptions(),
               rclcpp::SignalHandlerOptions::None);
  auto node =
      std::make_shared<rclcpp::Node>("cam_node", "/robot",
                                     rclcpp::NodeOptions()
                                         .arguments({"--ros-args", "-p", "local:=true"})
                                         .append_parameter_override("options_win", "options"));

  struct Case {
    const char* name;
    rclcpp::ParameterValue expected;
  };
  const std::vector<Case> cases = {
      {"wild_only", rclcpp::ParameterValue(int64_t{1})},     // "other_node" does not match
      {"both", rclcpp::ParameterValue("node")},              // node name beats "/**"
      {"cli_vs_wild", rclcpp::ParameterValue("cli")},        // later rule under one key wins
      {"cli_vs_node", rclcpp::ParameterValue("file")},       // node name beats -p (a "/**" rule)
      {"nested.depth", rclcpp::ParameterValue(int64_t{2})},  // nested maps give dotted names
      {"list", rclcpp::ParameterValue(std::vector<double>{1.5, 2.5})},
      {"quoted", rclcpp::ParameterValue("42")},  // quoted stays a string
      {"only_cli", rclcpp::ParameterValue(std::vector<int64_t>{1, 2, 3})},
      {"local", rclcpp::ParameterValue(true)},
      {"options_win", rclcpp::ParameterValue("options")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(node->declare_parameter(c.name, c.expected, ParameterDescriptor()), c.expected);
  }
  // The defaults give way to the overrides.
  EXPECT_EQ(node->declare_parameter("both_default", "x"), "x");
}

TEST_F(OverridePrecedenceTest, MalformedRosArgumentsAreRefused) {
  const std::vector<std::vector<std::string>> bad = {
      {"p", "--ros-args", "-p"},
      {"p", "--ros-args", "-p", "novalue"},
      {"p", "--ros-args", "--params-file", "/nonexistent/file.yaml"},
      {"p", "--ros-args", "--frobnicate"},
      {"p", "--ros-args", "-r", "broken"},
  };
  for (const auto& args : bad) {
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    EXPECT_THROW(rclcpp::init(static_cast<int>(argv.size()), argv.data(), rclcpp::InitOptions(),
                              rclcpp::SignalHandlerOptions::None),
                 rclcpp::exceptions::RCLInvalidROSArgsError)
        << args.back();
    EXPECT_FALSE(rclcpp::ok());
  }
  // A domain id that is not one is refused too.
  for (const char* bad_domain : {"abc", "233", "-1", "7x"}) {
    setenv("ROS_DOMAIN_ID", bad_domain, 1);
    EXPECT_THROW(
        rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None),
        rclcpp::exceptions::RCLError)
        << bad_domain;
    EXPECT_FALSE(rclcpp::ok());
  }
  rclcpp_test::use_private_domain();
  // Arguments outside --ros-args are the program's own.
  const char* argv[] = {"prog", "--mine", "--ros-args", "-p", "x:=1", "--", "tail"};
  EXPECT_EQ(rclcpp::remove_ros_arguments(7, argv),
            (std::vector<std::string>{"prog", "--mine", "tail"}));
}

TEST_F(OverridePrecedenceTest, RemappingRenamesNodesTopicsAndServices) {
  const char* argv[] = {"prog", "--ros-args",           "-r", "__node:=renamed",
                        "-r",   "__ns:=/lab",           "-r", "image:=/camera/color",
                        "-r",   "other:request:=/never"};
  rclcpp::init(10, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  auto node = std::make_shared<rclcpp::Node>("original");
  EXPECT_STREQ(node->get_name(), "renamed");
  EXPECT_STREQ(node->get_fully_qualified_name(), "/lab/renamed");
  auto base = node->get_node_base_interface();
  EXPECT_EQ(base->resolve_topic_or_service_name("image", false), "/camera/color");
  EXPECT_EQ(base->resolve_topic_or_service_name("/lab/image", false), "/camera/color");
  EXPECT_EQ(base->resolve_topic_or_service_name("request", true), "/lab/request");
  // Node-local rules come first.
  auto local = std::make_shared<rclcpp::Node>(
      "local", rclcpp::NodeOptions().arguments({"--ros-args", "-r", "image:=/mine"}));
  EXPECT_EQ(local->get_node_base_interface()->resolve_topic_or_service_name("image", false),
            "/mine");
}

}  // namespace
