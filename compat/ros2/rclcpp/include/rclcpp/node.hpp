#pragma once
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rcl_interfaces/msg/list_parameters_result.hpp"
#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "rcl_interfaces/msg/set_parameters_result.hpp"
#include "rclcpp/callback_group.hpp"
#include "rclcpp/client.hpp"
#include "rclcpp/clock.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/detail/endpoints.hpp"
#include "rclcpp/detail/names.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/logger.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_options.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/service.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp/subscription_options.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp/timer.hpp"

namespace rclcpp {

namespace detail {
class TimeSource;
}
class ParameterService;

// Handle of an on-set-parameters callback; removing it (or letting the node
// go) ends the registration.
struct OnSetParametersCallbackHandle {
  using SharedPtr = std::shared_ptr<OnSetParametersCallbackHandle>;
  using OnParametersSetCallbackType =
      std::function<rcl_interfaces::msg::SetParametersResult(const std::vector<Parameter>&)>;
  OnParametersSetCallbackType callback;
};

namespace node_interfaces {
using OnSetParametersCallbackHandle = rclcpp::OnSetParametersCallbackHandle;
}  // namespace node_interfaces

class Node : public std::enable_shared_from_this<Node> {
 public:
  using SharedPtr = std::shared_ptr<Node>;
  using ConstSharedPtr = std::shared_ptr<const Node>;
  using WeakPtr = std::weak_ptr<Node>;
  using UniquePtr = std::unique_ptr<Node>;
  using OnSetParametersCallbackHandle = rclcpp::OnSetParametersCallbackHandle;
  using OnParametersSetCallbackType = OnSetParametersCallbackHandle::OnParametersSetCallbackType;

  template <class... Args>
  static SharedPtr make_shared(Args&&... args) {
    return std::make_shared<Node>(std::forward<Args>(args)...);
  }
  template <class... Args>
  static UniquePtr make_unique(Args&&... args) {
    return std::make_unique<Node>(std::forward<Args>(args)...);
  }

  explicit Node(const std::string& node_name, const NodeOptions& options = NodeOptions());
  Node(const std::string& node_name, const std::string& namespace_,
       const NodeOptions& options = NodeOptions());
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const char* get_name() const { return base_->get_name(); }
  const char* get_namespace() const { return base_->get_namespace(); }
  const char* get_fully_qualified_name() const { return base_->get_fully_qualified_name(); }
  Logger get_logger() const { return logger_; }
  Clock::SharedPtr get_clock() { return clock_; }
  Time now() const { return clock_->now(); }
  const NodeOptions& get_node_options() const { return options_; }
  node_interfaces::NodeBaseInterface::SharedPtr get_node_base_interface() { return base_; }

  // Publishers and subscriptions on a topic, in this process and discovered
  // ones; the name is resolved as create_publisher resolves it.
  size_t count_publishers(const std::string& topic_name) const;
  size_t count_subscribers(const std::string& topic_name) const;

  CallbackGroup::SharedPtr create_callback_group(
      CallbackGroupType group_type, bool automatically_add_to_executor_with_node = true) {
    return base_->create_callback_group(group_type, automatically_add_to_executor_with_node);
  }

  template <class MessageT, class AllocatorT = std::allocator<void>>
  typename Publisher<MessageT, AllocatorT>::SharedPtr create_publisher(
      const std::string& topic_name, const QoS& qos,
      const PublisherOptionsWithAllocator<AllocatorT>& options =
          PublisherOptionsWithAllocator<AllocatorT>()) {
    (void)options;
    const std::string name = base_->resolve_topic_or_service_name(topic_name, false);
    detail::NodeScope scope(base_.get());
    return std::make_shared<Publisher<MessageT, AllocatorT>>(base_->participant(), name, qos);
  }

  template <class MessageT, class CallbackT, class AllocatorT = std::allocator<void>>
  typename Subscription<MessageT, AllocatorT>::SharedPtr create_subscription(
      const std::string& topic_name, const QoS& qos, CallbackT&& callback,
      const SubscriptionOptionsWithAllocator<AllocatorT>& options =
          SubscriptionOptionsWithAllocator<AllocatorT>()) {
    auto group = group_or_default(options.callback_group, "subscription");
    const std::string name = base_->resolve_topic_or_service_name(topic_name, false);
    detail::NodeScope scope(base_.get());
    auto sub = std::make_shared<Subscription<MessageT, AllocatorT>>(
        base_->participant(), name, qos,
        Subscription<MessageT, AllocatorT>::adapt(std::forward<CallbackT>(callback)));
    group->add_executable(sub);
    return sub;
  }

  template <class ServiceT, class CallbackT>
  typename Service<ServiceT>::SharedPtr create_service(
      const std::string& service_name, CallbackT&& callback,
      const rmw_qos_profile_t& qos_profile = rmw_qos_profile_services_default,
      CallbackGroup::SharedPtr group = nullptr) {
    group = group_or_default(group, "service");
    const std::string name = base_->resolve_topic_or_service_name(service_name, true);
    detail::NodeScope scope(base_.get());
    auto srv = std::make_shared<Service<ServiceT>>(
        base_->participant(), name, Service<ServiceT>::adapt(std::forward<CallbackT>(callback)),
        qos_profile);
    group->add_executable(srv);
    return srv;
  }

  template <class ServiceT>
  typename Client<ServiceT>::SharedPtr create_client(
      const std::string& service_name,
      const rmw_qos_profile_t& qos_profile = rmw_qos_profile_services_default,
      CallbackGroup::SharedPtr group = nullptr) {
    group = group_or_default(group, "client");
    const std::string name = base_->resolve_topic_or_service_name(service_name, true);
    detail::NodeScope scope(base_.get());
    auto client = std::make_shared<Client<ServiceT>>(base_->participant(), base_->get_context(),
                                                     name, qos_profile);
    group->add_executable(client);
    return client;
  }

  template <class DurationRepT, class DurationT, class CallbackT>
  typename WallTimer<CallbackT>::SharedPtr create_wall_timer(
      std::chrono::duration<DurationRepT, DurationT> period, CallbackT callback,
      CallbackGroup::SharedPtr group = nullptr) {
    group = group_or_default(group, "timer");
    auto timer = std::make_shared<WallTimer<CallbackT>>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(period), std::move(callback));
    group->add_executable(timer);
    return timer;
  }

  // ---- parameters ----
  const ParameterValue& declare_parameter(
      const std::string& name, const ParameterValue& default_value,
      const rcl_interfaces::msg::ParameterDescriptor& parameter_descriptor =
          rcl_interfaces::msg::ParameterDescriptor(),
      bool ignore_override = false);

  const ParameterValue& declare_parameter(
      const std::string& name, ParameterType type,
      const rcl_interfaces::msg::ParameterDescriptor& parameter_descriptor =
          rcl_interfaces::msg::ParameterDescriptor(),
      bool ignore_override = false);

  template <class ParameterT>
  auto declare_parameter(const std::string& name, const ParameterT& default_value,
                         const rcl_interfaces::msg::ParameterDescriptor& parameter_descriptor =
                             rcl_interfaces::msg::ParameterDescriptor(),
                         bool ignore_override = false) {
    using V = std::decay_t<decltype(std::declval<ParameterValue>().get<ParameterT>())>;
    return V(declare_parameter(name, ParameterValue(default_value), parameter_descriptor,
                               ignore_override)
                 .template get<ParameterT>());
  }

  template <class ParameterT>
  auto declare_parameter(const std::string& name,
                         const rcl_interfaces::msg::ParameterDescriptor& parameter_descriptor =
                             rcl_interfaces::msg::ParameterDescriptor(),
                         bool ignore_override = false) {
    using V = std::decay_t<decltype(std::declval<ParameterValue>().get<ParameterT>())>;
    const ParameterType type = ParameterValue(V()).get_type();
    return V(declare_parameter(name, type, parameter_descriptor, ignore_override)
                 .template get<ParameterT>());
  }

  // Each map entry as parameter "<namespace_>.<key>" ("<key>" without a
  // namespace); the declared values in the map's order.
  template <class ParameterT>
  std::vector<ParameterT> declare_parameters(const std::string& namespace_,
                                             const std::map<std::string, ParameterT>& parameters,
                                             bool ignore_overrides = false) {
    std::vector<ParameterT> values;
    for (const auto& [name, default_value] : parameters) {
      values.push_back(declare_parameter(qualified_parameter_name(namespace_, name), default_value,
                                         rcl_interfaces::msg::ParameterDescriptor(),
                                         ignore_overrides));
    }
    return values;
  }
  template <class ParameterT>
  std::vector<ParameterT> declare_parameters(
      const std::string& namespace_,
      const std::map<std::string, std::pair<ParameterT, rcl_interfaces::msg::ParameterDescriptor>>&
          parameters,
      bool ignore_overrides = false) {
    std::vector<ParameterT> values;
    for (const auto& [name, entry] : parameters) {
      values.push_back(declare_parameter(qualified_parameter_name(namespace_, name), entry.first,
                                         entry.second, ignore_overrides));
    }
    return values;
  }

  void undeclare_parameter(const std::string& name);
  bool has_parameter(const std::string& name) const;

  rcl_interfaces::msg::SetParametersResult set_parameter(const Parameter& parameter);
  std::vector<rcl_interfaces::msg::SetParametersResult> set_parameters(
      const std::vector<Parameter>& parameters);
  rcl_interfaces::msg::SetParametersResult set_parameters_atomically(
      const std::vector<Parameter>& parameters);

  Parameter get_parameter(const std::string& name) const;
  bool get_parameter(const std::string& name, Parameter& parameter) const;
  template <class ParameterT>
  bool get_parameter(const std::string& name, ParameterT& parameter) const {
    Parameter p;
    if (!get_parameter(name, p) || p.get_type() == PARAMETER_NOT_SET) return false;
    parameter = static_cast<ParameterT>(p.get_value<ParameterT>());
    return true;
  }
  template <class ParameterT>
  bool get_parameter_or(const std::string& name, ParameterT& parameter,
                        const ParameterT& alternative_value) const {
    if (get_parameter(name, parameter)) return true;
    parameter = alternative_value;
    return false;
  }
  std::vector<Parameter> get_parameters(const std::vector<std::string>& names) const;
  // All parameters below "prefix." by their names without the prefix.
  template <class ParameterT>
  bool get_parameters(const std::string& prefix, std::map<std::string, ParameterT>& values) const {
    bool any = false;
    for (const auto& p : parameters_with_prefix(prefix)) {
      values[p.first] = static_cast<ParameterT>(p.second.get<ParameterT>());
      any = true;
    }
    return any;
  }
  rcl_interfaces::msg::ParameterDescriptor describe_parameter(const std::string& name) const;
  std::vector<rcl_interfaces::msg::ParameterDescriptor> describe_parameters(
      const std::vector<std::string>& names) const;
  // PARAMETER_NOT_SET for a name that is not declared.
  std::vector<uint8_t> get_parameter_types(const std::vector<std::string>& names) const;
  // Declared names below the prefixes (all when none), at most `depth` name
  // parts deep (0: any depth), with the prefixes found among them.
  rcl_interfaces::msg::ListParametersResult list_parameters(
      const std::vector<std::string>& prefixes, uint64_t depth) const;

  OnSetParametersCallbackHandle::SharedPtr add_on_set_parameters_callback(
      OnParametersSetCallbackType callback);
  void remove_on_set_parameters_callback(const OnSetParametersCallbackHandle* const handler);

 private:
  struct ParameterInfo {
    ParameterValue value;
    rcl_interfaces::msg::ParameterDescriptor descriptor;
  };

  static std::string qualified_parameter_name(const std::string& namespace_,
                                              const std::string& name) {
    return namespace_.empty() ? name : namespace_ + "." + name;
  }
  CallbackGroup::SharedPtr group_or_default(CallbackGroup::SharedPtr group, const char* what);
  std::vector<std::pair<std::string, ParameterValue>> parameters_with_prefix(
      const std::string& prefix) const;
  // Checks and callbacks for a change of already-declared (or, when allowed,
  // new) parameters; stores them when all agree.
  rcl_interfaces::msg::SetParametersResult apply_parameters(const std::vector<Parameter>& params,
                                                            bool allow_new);
  rcl_interfaces::msg::SetParametersResult call_on_set_callbacks(
      const std::vector<Parameter>& params);
  void after_parameters_changed(const std::vector<Parameter>& params);

  NodeOptions options_;
  node_interfaces::NodeBaseInterface::SharedPtr base_;
  Logger logger_;
  Clock::SharedPtr clock_;
  mutable std::recursive_mutex parameters_mutex_;
  std::map<std::string, ParameterInfo> parameters_;
  std::map<std::string, ParameterValue> overrides_;
  std::list<std::weak_ptr<OnSetParametersCallbackHandle>> on_set_callbacks_;
  std::unique_ptr<detail::TimeSource> time_source_;
  std::shared_ptr<void> graph_registration_;             // the node's entry in "ros_discovery_info"
  std::shared_ptr<ParameterService> parameter_service_;  // last: goes first
};

}  // namespace rclcpp
