#include "rclcpp/parameter_service.hpp"

#include <stdexcept>

#include "rclcpp/logging.hpp"
#include "rclcpp/node.hpp"

namespace rclcpp {

rcl_interfaces::msg::ParameterValue ParameterValue::to_value_msg() const {
  rcl_interfaces::msg::ParameterValue msg;
  msg.type = static_cast<uint8_t>(get_type());
  switch (get_type()) {
    case PARAMETER_BOOL:
      msg.bool_value = get<bool>();
      break;
    case PARAMETER_INTEGER:
      msg.integer_value = get<int64_t>();
      break;
    case PARAMETER_DOUBLE:
      msg.double_value = get<double>();
      break;
    case PARAMETER_STRING:
      msg.string_value = get<std::string>();
      break;
    case PARAMETER_BYTE_ARRAY:
      msg.byte_array_value = get<std::vector<uint8_t>>();
      break;
    case PARAMETER_BOOL_ARRAY:
      msg.bool_array_value = get<std::vector<bool>>();
      break;
    case PARAMETER_INTEGER_ARRAY:
      msg.integer_array_value = get<std::vector<int64_t>>();
      break;
    case PARAMETER_DOUBLE_ARRAY:
      msg.double_array_value = get<std::vector<double>>();
      break;
    case PARAMETER_STRING_ARRAY:
      msg.string_array_value = get<std::vector<std::string>>();
      break;
    default:
      break;
  }
  return msg;
}

namespace {

ParameterValue FromValueMsg(const rcl_interfaces::msg::ParameterValue& msg) {
  switch (msg.type) {
    case PARAMETER_NOT_SET:
      return ParameterValue();
    case PARAMETER_BOOL:
      return ParameterValue(msg.bool_value);
    case PARAMETER_INTEGER:
      return ParameterValue(msg.integer_value);
    case PARAMETER_DOUBLE:
      return ParameterValue(msg.double_value);
    case PARAMETER_STRING:
      return ParameterValue(msg.string_value);
    case PARAMETER_BYTE_ARRAY:
      return ParameterValue(msg.byte_array_value);
    case PARAMETER_BOOL_ARRAY:
      return ParameterValue(
          std::vector<bool>(msg.bool_array_value.begin(), msg.bool_array_value.end()));
    case PARAMETER_INTEGER_ARRAY:
      return ParameterValue(msg.integer_array_value);
    case PARAMETER_DOUBLE_ARRAY:
      return ParameterValue(msg.double_array_value);
    case PARAMETER_STRING_ARRAY:
      return ParameterValue(msg.string_array_value);
    default:
      throw std::runtime_error("Unknown type: " + std::to_string(static_cast<int>(msg.type)));
  }
}

}  // namespace

ParameterValue::ParameterValue(const rcl_interfaces::msg::ParameterValue& value)
    : ParameterValue(FromValueMsg(value)) {}

namespace {

namespace srv = rcl_interfaces::srv;

rcl_interfaces::msg::SetParametersResult Refused(const std::string& reason) {
  rcl_interfaces::msg::SetParametersResult result;
  result.successful = false;
  result.reason = reason;
  return result;
}

// One change, all of it or nothing; a refusal by exception (undeclared name,
// bad type code, change from a callback) becomes an unsuccessful result, an
// undeclared name with `undeclared_reason` when one is given.
rcl_interfaces::msg::SetParametersResult SetAtomically(
    Node& node, const std::vector<rcl_interfaces::msg::Parameter>& msgs,
    const char* undeclared_reason = nullptr) {
  try {
    std::vector<Parameter> parameters;
    for (const auto& m : msgs) parameters.push_back(Parameter::from_parameter_msg(m));
    return node.set_parameters_atomically(parameters);
  } catch (const exceptions::ParameterNotDeclaredException& e) {
    return Refused(undeclared_reason ? undeclared_reason : e.what());
  } catch (const std::exception& e) {
    return Refused(e.what());
  }
}

}  // namespace

ParameterService::ParameterService(Node& node) {
  Node* n = &node;
  const Logger logger = node.get_logger();
  group_ = node.create_callback_group(CallbackGroupType::MutuallyExclusive, true);
  get_parameters_ = node.create_service<srv::GetParameters>(
      "~/get_parameters",
      [n, logger](const std::shared_ptr<srv::GetParameters::Request> request,
                  std::shared_ptr<srv::GetParameters::Response> response) {
        try {
          for (const auto& p : n->get_parameters(request->names)) {
            response->values.push_back(p.get_value_message());
          }
        } catch (const std::exception& e) {
          // As rclcpp: any unknown name leaves the whole answer empty.
          RCLCPP_DEBUG(logger, "Failed to get parameters: %s", e.what());
          response->values.clear();
        }
      },
      rmw_qos_profile_parameters, group_);
  get_parameter_types_ = node.create_service<srv::GetParameterTypes>(
      "~/get_parameter_types",
      [n, logger](const std::shared_ptr<srv::GetParameterTypes::Request> request,
                  std::shared_ptr<srv::GetParameterTypes::Response> response) {
        try {
          response->types = n->get_parameter_types(request->names);
        } catch (const std::exception& e) {
          // As rclcpp: any unknown name leaves the whole answer empty.
          RCLCPP_DEBUG(logger, "Failed to get parameter types: %s", e.what());
          response->types.clear();
        }
      },
      rmw_qos_profile_parameters, group_);
  set_parameters_ = node.create_service<srv::SetParameters>(
      "~/set_parameters",
      [n](const std::shared_ptr<srv::SetParameters::Request> request,
          std::shared_ptr<srv::SetParameters::Response> response) {
        // Each parameter on its own, as rclcpp does.
        for (const auto& p : request->parameters) {
          response->results.push_back(SetAtomically(*n, {p}));
        }
      },
      rmw_qos_profile_parameters, group_);
  set_parameters_atomically_ = node.create_service<srv::SetParametersAtomically>(
      "~/set_parameters_atomically",
      [n](const std::shared_ptr<srv::SetParametersAtomically::Request> request,
          std::shared_ptr<srv::SetParametersAtomically::Response> response) {
        response->result = SetAtomically(*n, request->parameters,
                                         "One or more parameters were not declared before setting");
      },
      rmw_qos_profile_parameters, group_);
  describe_parameters_ = node.create_service<srv::DescribeParameters>(
      "~/describe_parameters",
      [n, logger](const std::shared_ptr<srv::DescribeParameters::Request> request,
                  std::shared_ptr<srv::DescribeParameters::Response> response) {
        try {
          response->descriptors = n->describe_parameters(request->names);
        } catch (const std::exception& e) {
          RCLCPP_DEBUG(logger, "Failed to describe parameters: %s", e.what());
          response->descriptors.clear();
        }
      },
      rmw_qos_profile_parameters, group_);
  list_parameters_ = node.create_service<srv::ListParameters>(
      "~/list_parameters",
      [n](const std::shared_ptr<srv::ListParameters::Request> request,
          std::shared_ptr<srv::ListParameters::Response> response) {
        response->result = n->list_parameters(request->prefixes, request->depth);
      },
      rmw_qos_profile_parameters, group_);
}

}  // namespace rclcpp
