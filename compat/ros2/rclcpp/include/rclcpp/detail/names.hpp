// ROS names: validation, expansion of relative and private names, remapping
// and the DDS topic names that carry them.
#pragma once
#include <string>
#include <vector>

#include "rclcpp/detail/arguments.hpp"

namespace rclcpp::detail {

// Throws exceptions::InvalidNodeNameError.
void validate_node_name(const std::string& name);
// "" and relative namespaces become absolute; throws InvalidNamespaceError.
std::string normalize_namespace(const std::string& ns);
std::string fully_qualified_name(const std::string& ns, const std::string& node);

// Expands `name` for the node (absolute, relative or "~" private). Throws
// InvalidTopicNameError / InvalidServiceNameError.
std::string expand_name(const std::string& name, const std::string& node_name,
                        const std::string& ns, bool is_service);

// The expanded name after the first matching rule of `rule_sets` (earlier
// sets first).
std::string resolve_name(const std::string& name, const std::string& node_name,
                         const std::string& ns, bool is_service,
                         const std::vector<const std::vector<RemapRule>*>& rule_sets);

// "/a/b" -> "rt/a/b"; services "/s" -> "rq/sRequest" and "rr/sReply".
std::string topic_to_dds(const std::string& fq_topic);
std::string service_request_to_dds(const std::string& fq_service);
std::string service_reply_to_dds(const std::string& fq_service);

}  // namespace rclcpp::detail
