#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/detail/arguments.hpp"

namespace rclcpp {
namespace detail {
class DdsParticipant;
}
namespace node_interfaces {

// Identity of a node and the callback groups that hold its entities.
class NodeBaseInterface {
 public:
  using SharedPtr = std::shared_ptr<NodeBaseInterface>;
  using WeakPtr = std::weak_ptr<NodeBaseInterface>;

  NodeBaseInterface(const std::string& node_name, const std::string& namespace_,
                    Context::SharedPtr context, const detail::ParsedArguments& local_arguments,
                    bool use_global_arguments);

  const char* get_name() const { return name_.c_str(); }
  const char* get_namespace() const { return namespace_.c_str(); }
  const char* get_fully_qualified_name() const { return fqn_.c_str(); }
  Context::SharedPtr get_context() { return context_; }
  CallbackGroup::SharedPtr get_default_callback_group() { return default_group_; }
  CallbackGroup::SharedPtr create_callback_group(
      CallbackGroupType group_type, bool automatically_add_to_executor_with_node = true);
  bool callback_group_in_node(const CallbackGroup::SharedPtr& group);
  void for_each_callback_group(const std::function<void(const CallbackGroup::SharedPtr&)>& fn);
  std::atomic_bool& get_associated_with_executor_atomic() { return associated_with_executor_; }

  // The fully qualified name after expansion and remapping.
  std::string resolve_topic_or_service_name(const std::string& name, bool is_service,
                                            bool only_expand = false) const;

  std::shared_ptr<detail::DdsParticipant> participant() const { return participant_; }
  // Parameter overrides for this node, global arguments first.
  std::map<std::string, ParameterValue> parameter_overrides() const;

 private:
  Context::SharedPtr context_;
  detail::ParsedArguments local_args_;
  bool use_global_args_;
  std::string name_;
  std::string namespace_;
  std::string fqn_;
  std::shared_ptr<detail::DdsParticipant> participant_;
  CallbackGroup::SharedPtr default_group_;
  std::mutex groups_mutex_;
  std::vector<CallbackGroup::WeakPtr> groups_;
  std::atomic_bool associated_with_executor_{false};
};

}  // namespace node_interfaces
}  // namespace rclcpp
