#include <atomic>
#include <thread>

#include "rclcpp/detail/dds_participant.hpp"
#include "rclcpp/detail/wake.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/parameter_service.hpp"
#include "argument_parsing.hpp"
#include "parameter_range.hpp"
#include "rosgraph_msgs/msg/clock.hpp"

namespace rclcpp {

// ---- node base ------------------------------------------------------------
namespace node_interfaces {

NodeBaseInterface::NodeBaseInterface(const std::string& node_name,
                                     const std::string& node_namespace, Context::SharedPtr context,
                                     const detail::ParsedArguments& local_arguments,
                                     bool use_global_arguments)
    : context_(std::move(context)),
      local_args_(local_arguments),
      use_global_args_(use_global_arguments) {
  if (!context_->is_valid()) {
    throw exceptions::RCLError("cannot create node '" + node_name +
                               "': the context is not initialized or already shut down");
  }
  detail::validate_node_name(node_name);
  name_ = node_name;
  namespace_ = detail::normalize_namespace(node_namespace);
  // "__node:=" and "__ns:=" rules: local arguments before global ones.
  std::vector<const std::vector<detail::RemapRule>*> sets{&local_args_.remaps};
  if (use_global_args_) sets.push_back(&context_->global_arguments().remaps);
  bool name_done = false;
  bool ns_done = false;
  for (const auto* rules : sets) {
    for (const auto& rule : *rules) {
      if (!rule.node.empty() && rule.node != node_name) continue;
      if (rule.kind == detail::RemapRule::Kind::NodeName && !name_done) {
        detail::validate_node_name(rule.to);
        name_ = rule.to;
        name_done = true;
      } else if (rule.kind == detail::RemapRule::Kind::Namespace && !ns_done) {
        namespace_ = detail::normalize_namespace(rule.to);
        ns_done = true;
      }
    }
  }
  fqn_ = detail::fully_qualified_name(namespace_, name_);
  participant_ = context_->participant();
  default_group_ = create_callback_group(CallbackGroupType::MutuallyExclusive, true);
}

CallbackGroup::SharedPtr NodeBaseInterface::create_callback_group(
    CallbackGroupType group_type, bool automatically_add_to_executor_with_node) {
  auto group = std::make_shared<CallbackGroup>(group_type, automatically_add_to_executor_with_node);
  {
    std::lock_guard<std::mutex> lock(groups_mutex_);
    groups_.push_back(group);
  }
  detail::wake_all();
  return group;
}

bool NodeBaseInterface::callback_group_in_node(const CallbackGroup::SharedPtr& group) {
  std::lock_guard<std::mutex> lock(groups_mutex_);
  for (auto& w : groups_) {
    if (w.lock() == group) return true;
  }
  return false;
}

void NodeBaseInterface::for_each_callback_group(
    const std::function<void(const CallbackGroup::SharedPtr&)>& fn) {
  std::vector<CallbackGroup::SharedPtr> groups;
  {
    std::lock_guard<std::mutex> lock(groups_mutex_);
    for (auto it = groups_.begin(); it != groups_.end();) {
      if (auto g = it->lock()) {
        groups.push_back(std::move(g));
        ++it;
      } else {
        it = groups_.erase(it);
      }
    }
  }
  for (auto& g : groups) fn(g);
}

std::string NodeBaseInterface::resolve_topic_or_service_name(const std::string& name,
                                                             bool is_service,
                                                             bool only_expand) const {
  if (only_expand) return detail::expand_name(name, name_, namespace_, is_service);
  std::vector<const std::vector<detail::RemapRule>*> sets{&local_args_.remaps};
  if (use_global_args_) sets.push_back(&context_->global_arguments().remaps);
  return detail::resolve_name(name, name_, namespace_, is_service, sets);
}

std::map<std::string, ParameterValue> NodeBaseInterface::parameter_overrides() const {
  std::map<std::string, ParameterValue> out;
  if (use_global_args_)
    detail::collect_overrides(context_->global_arguments().overrides, fqn_, out);
  detail::collect_overrides(local_args_.overrides, fqn_, out);
  return out;
}

}  // namespace node_interfaces

// ---- ROS time source ------------------------------------------------------
namespace detail {

// Follows "/clock" while "use_sim_time" is true: a small thread of its own
// takes the clock messages, so simulated time runs whether or not the node
// is being spun.
class TimeSource {
 public:
  TimeSource(node_interfaces::NodeBaseInterface::SharedPtr base, Clock::SharedPtr clock)
      : base_(std::move(base)), clock_(std::move(clock)) {}
  ~TimeSource() { set_enabled(false); }

  void set_enabled(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (on == (sub_ != nullptr)) return;
    if (on) {
      clock_->enable_ros_time_override();
      const std::string name = "/clock";
      sub_ = std::make_shared<Subscription<rosgraph_msgs::msg::Clock>>(base_->participant(), name,
                                                                       ClockQoS(), nullptr);
      stop_ = false;
      thread_ = std::thread([this, sub = sub_] { run(sub); });
    } else {
      stop_ = true;
      wake_all();
      if (thread_.joinable()) thread_.join();
      sub_.reset();
      clock_->disable_ros_time_override();
    }
  }

 private:
  void run(std::shared_ptr<Subscription<rosgraph_msgs::msg::Clock>> sub) {
    while (!stop_) {
      const uint64_t seen = wake_generation();
      rosgraph_msgs::msg::Clock msg;
      MessageInfo info;
      bool any = false;
      while (sub->take(msg, info)) {
        any = true;
        clock_->set_ros_time_override(Time(msg.clock, RCL_ROS_TIME).nanoseconds());
      }
      if (!any && !stop_) {
        wait_for_wake(seen, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
      }
    }
  }

  node_interfaces::NodeBaseInterface::SharedPtr base_;
  Clock::SharedPtr clock_;
  std::mutex mutex_;
  std::shared_ptr<Subscription<rosgraph_msgs::msg::Clock>> sub_;
  std::thread thread_;
  std::atomic_bool stop_{false};
};

}  // namespace detail

// ---- node -----------------------------------------------------------------
namespace {
thread_local int in_parameter_callback = 0;

rcl_interfaces::msg::ParameterDescriptor descriptor_named(
    const rcl_interfaces::msg::ParameterDescriptor& descriptor, const std::string& name) {
  auto named = descriptor;
  named.name = name;
  return named;
}

std::string wrong_type_reason(const std::string& name, ParameterType is, ParameterType to) {
  return "Wrong parameter type, parameter {" + name + "} is of type {" + to_string(is) +
         "}, setting it to {" + to_string(to) + "} is not allowed.";
}
}  // namespace

Node::Node(const std::string& node_name, const NodeOptions& options)
    : Node(node_name, "", options) {}

Node::Node(const std::string& node_name, const std::string& namespace_, const NodeOptions& options)
    : options_(options) {
  detail::ParsedArguments local = detail::parse_arguments(options.arguments());
  base_ = std::make_shared<node_interfaces::NodeBaseInterface>(
      node_name, namespace_, options.context(), local, options.use_global_arguments());
  // Graph tools learn the node's name from the participant's announcement;
  // it is withdrawn with the node (or a constructor that throws).
  auto participant = base_->participant();
  participant->graph().add_node(base_.get(), base_->get_namespace(), base_->get_name());
  graph_registration_ = std::shared_ptr<void>(
      base_.get(), [participant](void* key) { participant->graph().remove_node(key); });
  // Node loggers are named after the node, dots for namespace levels.
  std::string logger_name = std::string(base_->get_fully_qualified_name()).substr(1);
  for (auto& c : logger_name) {
    if (c == '/') c = '.';
  }
  logger_ = rclcpp::get_logger(logger_name);
  clock_ = std::make_shared<Clock>(RCL_ROS_TIME);
  overrides_ = base_->parameter_overrides();
  for (const auto& p : options.parameter_overrides()) {
    overrides_[p.get_name()] = p.get_parameter_value();
  }
  time_source_ = std::make_unique<detail::TimeSource>(base_, clock_);
  if (!has_parameter("use_sim_time")) {
    declare_parameter("use_sim_time", ParameterValue(false));
  }
  if (options.automatically_declare_parameters_from_overrides()) {
    for (const auto& [name, value] : overrides_) {
      if (!has_parameter(name)) {
        rcl_interfaces::msg::ParameterDescriptor d;
        d.dynamic_typing = true;
        declare_parameter(name, value, d);
      }
    }
  }
  if (options.start_parameter_services()) {
    parameter_service_ = std::make_shared<ParameterService>(*this);
  }
}

Node::~Node() { time_source_.reset(); }

size_t Node::count_publishers(const std::string& topic_name) const {
  return base_->participant()->count_writers(
      detail::topic_to_dds(base_->resolve_topic_or_service_name(topic_name, false)));
}

size_t Node::count_subscribers(const std::string& topic_name) const {
  return base_->participant()->count_readers(
      detail::topic_to_dds(base_->resolve_topic_or_service_name(topic_name, false)));
}

CallbackGroup::SharedPtr Node::group_or_default(CallbackGroup::SharedPtr group, const char* what) {
  if (!group) return base_->get_default_callback_group();
  if (!base_->callback_group_in_node(group)) {
    throw std::runtime_error(std::string("Cannot create ") + what + ", group not in node.");
  }
  return group;
}

const ParameterValue& Node::declare_parameter(
    const std::string& name, const ParameterValue& default_value,
    const rcl_interfaces::msg::ParameterDescriptor& descriptor, bool ignore_override) {
  std::unique_lock<std::recursive_mutex> lock(parameters_mutex_);
  if (in_parameter_callback) {
    throw exceptions::ParameterModifiedInCallbackException(
        "cannot declare a parameter from within an on-set-parameters callback");
  }
  if (name.empty()) {
    throw exceptions::InvalidParametersException("parameter name must not be empty");
  }
  if (parameters_.count(name)) {
    throw exceptions::ParameterAlreadyDeclaredException("parameter '" + name +
                                                        "' has already been declared");
  }
  ParameterInfo info;
  info.descriptor = descriptor;
  info.descriptor.name = name;
  info.descriptor.type = static_cast<uint8_t>(default_value.get_type());
  info.value = default_value;
  if (!ignore_override) {
    auto it = overrides_.find(name);
    if (it != overrides_.end()) info.value = it->second;
  }
  if (!descriptor.dynamic_typing && default_value.get_type() != PARAMETER_NOT_SET &&
      info.value.get_type() != default_value.get_type()) {
    throw exceptions::InvalidParameterTypeException(
        name, wrong_type_reason(name, default_value.get_type(), info.value.get_type()));
  }
  auto result = detail::CheckParameterRange(info.descriptor, info.value);
  if (result.successful) result = call_on_set_callbacks({Parameter(name, info.value)});
  if (!result.successful) {
    throw exceptions::InvalidParameterValueException("parameter '" + name +
                                                     "' could not be set: " + result.reason);
  }
  auto& stored = parameters_[name] = info;
  lock.unlock();
  after_parameters_changed({Parameter(name, info.value)});
  return stored.value;
}

const ParameterValue& Node::declare_parameter(
    const std::string& name, ParameterType type,
    const rcl_interfaces::msg::ParameterDescriptor& descriptor, bool ignore_override) {
  std::lock_guard<std::recursive_mutex> lock(parameters_mutex_);
  if (type == PARAMETER_NOT_SET) {
    throw std::invalid_argument("declare_parameter(): the type must not be 'not set'");
  }
  if (parameters_.count(name)) {
    throw exceptions::ParameterAlreadyDeclaredException("parameter '" + name +
                                                        "' has already been declared");
  }
  ParameterValue value;
  if (!ignore_override) {
    auto it = overrides_.find(name);
    if (it != overrides_.end()) {
      if (it->second.get_type() != type) {
        throw exceptions::InvalidParameterTypeException(
            name, wrong_type_reason(name, type, it->second.get_type()));
      }
      value = it->second;
    }
  }
  if (value.get_type() != PARAMETER_NOT_SET) {
    auto result = detail::CheckParameterRange(descriptor_named(descriptor, name), value);
    if (result.successful) result = call_on_set_callbacks({Parameter(name, value)});
    if (!result.successful) {
      throw exceptions::InvalidParameterValueException("parameter '" + name +
                                                       "' could not be set: " + result.reason);
    }
  }
  ParameterInfo info;
  info.descriptor = descriptor;
  info.descriptor.name = name;
  info.descriptor.type = static_cast<uint8_t>(type);
  info.value = value;
  auto& stored = parameters_[name] = info;
  return stored.value;
}

void Node::undeclare_parameter(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(parameters_mutex_);
  auto it = parameters_.find(name);
  if (it == parameters_.end()) {
    throw exceptions::ParameterNotDeclaredException("cannot undeclare parameter '" + name +
                                                    "' which has not yet been declared");
  }
  if (it->second.descriptor.read_only) {
    throw exceptions::ParameterImmutableException("cannot undeclare parameter '" + name +
                                                  "' because it is read-only");
  }
  if (!it->second.descriptor.dynamic_typing) {
    throw exceptions::InvalidParameterTypeException(
        name, "cannot undeclare an statically typed parameter");
  }
  parameters_.erase(it);
}

bool Node::has_parameter(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(parameters_mutex_);
  return parameters_.count(name) > 0;
}

rcl_interfaces::msg::SetParametersResult Node::call_on_set_callbacks(
    const std::vector<Parameter>& params) {
  rcl_interfaces::msg::SetParametersResult result;
  result.successful = true;
  // Most recently added first, as ROS 2 does; the first refusal decides.
  for (auto it = on_set_callbacks_.begin(); it != on_set_callbacks_.end();) {
    auto handle = it->lock();
    if (!handle) {
      it = on_set_callbacks_.erase(it);
      continue;
    }
    ++it;
    ++in_parameter_callback;
    try {
      result = handle->callback(params);
    } catch (...) {
      --in_parameter_callback;
      throw;
    }
    --in_parameter_callback;
    if (!result.successful) return result;
  }
  return result;
}

rcl_interfaces::msg::SetParametersResult Node::apply_parameters(
    const std::vector<Parameter>& params, bool allow_new) {
  rcl_interfaces::msg::SetParametersResult result;
  if (in_parameter_callback) {
    throw exceptions::ParameterModifiedInCallbackException(
        "cannot set parameters from within an on-set-parameters callback");
  }
  // In rclcpp's order: the names of all, then undeclaring, then the values.
  for (const auto& p : params) {
    if (p.get_name().empty()) {
      throw exceptions::InvalidParametersException("parameter name must not be empty");
    }
    auto it = parameters_.find(p.get_name());
    if (it == parameters_.end()) {
      if (!allow_new) {
        throw exceptions::ParameterNotDeclaredException(
            "parameter '" + p.get_name() + "' cannot be set because it was not declared");
      }
      continue;
    }
    if (it->second.descriptor.read_only) {
      result.successful = false;
      result.reason = "parameter '" + p.get_name() + "' cannot be set because it is read-only";
      return result;
    }
  }
  // A value of no type undeclares a parameter that holds one; only a
  // dynamically typed parameter may be undeclared.
  std::vector<std::string> to_undeclare;
  for (const auto& p : params) {
    auto it = parameters_.find(p.get_name());
    if (p.get_type() != PARAMETER_NOT_SET || it == parameters_.end() ||
        it->second.value.get_type() == PARAMETER_NOT_SET) {
      continue;
    }
    if (!it->second.descriptor.dynamic_typing) {
      result.successful = false;
      result.reason = "cannot undeclare an statically typed parameter";
      return result;
    }
    to_undeclare.push_back(p.get_name());
  }
  for (const auto& p : params) {
    auto it = parameters_.find(p.get_name());
    if (it == parameters_.end()) continue;
    const auto& d = it->second.descriptor;
    const auto declared = static_cast<ParameterType>(d.type);
    if (!d.dynamic_typing && declared != PARAMETER_NOT_SET && p.get_type() != declared) {
      result.successful = false;
      result.reason = wrong_type_reason(p.get_name(), declared, p.get_type());
      return result;
    }
    result = detail::CheckParameterRange(d, p.get_parameter_value());
    if (!result.successful) return result;
  }
  result = call_on_set_callbacks(params);
  if (!result.successful) return result;
  for (const auto& p : params) {
    auto it = parameters_.find(p.get_name());
    if (it == parameters_.end()) {
      ParameterInfo info;
      info.descriptor.name = p.get_name();
      info.descriptor.type = static_cast<uint8_t>(p.get_type());
      info.descriptor.dynamic_typing = true;
      info.value = p.get_parameter_value();
      parameters_[p.get_name()] = info;
    } else {
      it->second.value = p.get_parameter_value();
    }
  }
  for (const auto& name : to_undeclare) parameters_.erase(name);
  return result;
}

void Node::after_parameters_changed(const std::vector<Parameter>& params) {
  for (const auto& p : params) {
    if (p.get_name() == "use_sim_time" && p.get_type() == PARAMETER_BOOL && time_source_) {
      time_source_->set_enabled(p.as_bool());
    }
  }
}

rcl_interfaces::msg::SetParametersResult Node::set_parameter(const Parameter& parameter) {
  rcl_interfaces::msg::SetParametersResult result;
  {
    std::lock_guard<std::recursive_mutex> lock(parameters_mutex_);
    result = apply_parameters({parameter}, options_.allow_undeclared_parameters());
  }
  // Outside the lock: switching the time source joins its thread, which may
  // be inside a jump callback that reads parameters.
  if (result.successful) after_parameters_changed({parameter});
  return result;
}

std::vector<rcl_interfaces::msg::SetParametersResult> Node::set_parameters(
    const std::vector<Parameter>& parameters) {
  std::vector<rcl_interfaces::msg::SetParametersResult> out;
  for (const auto& p : parameters) out.push_back(set_parameter(p));
  return out;
}

rcl_interfaces::msg::SetParametersResult Node::set_parameters_atomically(
    const std::vector<Parameter>& parameters) {
  rcl_interfaces::msg::SetParametersResult result;
  {
    std::lock_guard<std::recursive_mutex> lock(parameters_mutex_);
    result = apply_parameters(parameters, options_.allow_undeclared_parameters());
  }
  if (result.successful) after_parameters_changed(parameters);
  return result;
}

Parameter Node::get_parameter(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(parameters_mutex_);
  auto it = parameters_.find(name);
  if (it == parameters_.end()) {
    if (options_.allow_undeclared_parameters()) return Parameter(name);
    throw exceptions::ParameterNotDeclaredException(name);
  }
  if (it->second.value.get_type() == PARAMETER_NOT_SET && !it->second.descriptor.dynamic_typing) {
    throw exceptions::ParameterUninitializedException(name);
  }
  return Parameter(name, it->second.value);
}

bool Node::get_parameter(const std::string& name, Parameter& parameter) const {
  std::lock_guard<std::recursive_mutex> lock(parameters_mutex_);
  auto it = parameters_.find(name);
  if (it == parameters_.end() || it->second.value.get_type() == PARAMETER_NOT_SET) return false;
  parameter = Parameter(name, it->second.value);
  return true;
}

std::vector<Parameter> Node::get_parameters(const std::vector<std::string>& names) const {
  std::vector<Parameter> out;
  for (const auto& n : names) out.push_back(get_parameter(n));
  return out;
}

std::vector<std::pair<std::string, ParameterValue>> Node::parameters_with_prefix(
    const std::string& prefix) const {
  std::lock_guard<std::recursive_mutex> lock(parameters_mutex_);
  std::vector<std::pair<std::string, ParameterValue>> out;
  const std::string lead = prefix.empty() ? "" : prefix + ".";
  for (const auto& [name, info] : parameters_) {
    if (name.compare(0, lead.size(), lead) == 0 && info.value.get_type() != PARAMETER_NOT_SET) {
      out.emplace_back(name.substr(lead.size()), info.value);
    }
  }
  return out;
}

rcl_interfaces::msg::ParameterDescriptor Node::describe_parameter(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(parameters_mutex_);
  auto it = parameters_.find(name);
  if (it == parameters_.end()) throw exceptions::ParameterNotDeclaredException(name);
  return it->second.descriptor;
}

OnSetParametersCallbackHandle::SharedPtr Node::add_on_set_parameters_callback(
    OnParametersSetCallbackType callback) {
  std::lock_guard<std::recursive_mutex> lock(parameters_mutex_);
  auto handle = std::make_shared<OnSetParametersCallbackHandle>();
  handle->callback = std::move(callback);
  on_set_callbacks_.push_front(handle);
  return handle;
}

void Node::remove_on_set_parameters_callback(const OnSetParametersCallbackHandle* const handler) {
  std::lock_guard<std::recursive_mutex> lock(parameters_mutex_);
  for (auto it = on_set_callbacks_.begin(); it != on_set_callbacks_.end(); ++it) {
    auto h = it->lock();
    if (h.get() == handler) {
      on_set_callbacks_.erase(it);
      return;
    }
  }
  throw std::runtime_error("Callback doesn't exist");
}

}  // namespace rclcpp
