#include <cctype>

#include "rclcpp/detail/names.hpp"
#include "rclcpp/exceptions.hpp"

namespace rclcpp::detail {
namespace {

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Tokens of an absolute name: non-empty, word characters, not led by a digit.
bool valid_absolute(const std::string& name, std::string& why) {
  if (name.empty() || name[0] != '/') {
    why = "must be absolute";
    return false;
  }
  if (name.size() > 1 && name.back() == '/') {
    why = "must not end with '/'";
    return false;
  }
  size_t start = 1;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string token = name.substr(start, end - start);
    if (token.empty()) {
      if (name.size() == 1) return true;
      why = "must not contain '//'";
      return false;
    }
    if (std::isdigit(static_cast<unsigned char>(token[0]))) {
      why = "token '" + token + "' must not start with a number";
      return false;
    }
    for (char c : token) {
      if (!is_name_char(c)) {
        why = std::string("character '") + c + "' is not allowed";
        return false;
      }
    }
    start = end + 1;
  }
  return true;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

void validate_node_name(const std::string& name) {
  bool ok = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
  for (char c : name) ok = ok && is_name_char(c);
  if (!ok) {
    throw exceptions::InvalidNodeNameError("invalid node name '" + name +
                                           "': use letters, digits and '_', not led by a digit");
  }
}

std::string normalize_namespace(const std::string& ns) {
  std::string out = ns.empty() ? "/" : ns;
  if (out[0] != '/') out = "/" + out;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  std::string why;
  if (!valid_absolute(out, why)) {
    throw exceptions::InvalidNamespaceError("invalid namespace '" + ns + "': " + why);
  }
  return out;
}

std::string fully_qualified_name(const std::string& ns, const std::string& node) {
  return (ns == "/" ? "" : ns) + "/" + node;
}

std::string expand_name(const std::string& name, const std::string& node_name,
                        const std::string& ns, bool is_service) {
  std::string out = name;
  replace_all(out, "{node}", node_name);
  replace_all(out, "{ns}", ns == "/" ? "" : ns);
  replace_all(out, "{namespace}", ns == "/" ? "" : ns);
  if (!out.empty() && out[0] == '~') {
    out = fully_qualified_name(ns, node_name) + out.substr(1);
  } else if (!out.empty() && out[0] != '/') {
    out = (ns == "/" ? "" : ns) + "/" + out;
  }
  std::string why;
  if (name.empty() || !valid_absolute(out, why) || out == "/") {
    const std::string msg = "invalid " + std::string(is_service ? "service" : "topic") + " name '" +
                            name + "': " + (why.empty() ? "empty" : why);
    if (is_service) throw exceptions::InvalidServiceNameError(msg);
    throw exceptions::InvalidTopicNameError(msg);
  }
  return out;
}

std::string resolve_name(const std::string& name, const std::string& node_name,
                         const std::string& ns, bool is_service,
                         const std::vector<const std::vector<RemapRule>*>& rule_sets) {
  const std::string expanded = expand_name(name, node_name, ns, is_service);
  for (const auto* rules : rule_sets) {
    for (const auto& rule : *rules) {
      if (rule.kind != RemapRule::Kind::Name) continue;
      if (!rule.node.empty() && rule.node != node_name) continue;
      std::string from;
      try {
        from = expand_name(rule.from, node_name, ns, is_service);
      } catch (const exceptions::NameValidationError&) {
        continue;
      }
      if (from == expanded) {
        return expand_name(rule.to, node_name, ns, is_service);
      }
    }
  }
  return expanded;
}

std::string topic_to_dds(const std::string& fq_topic) { return "rt" + fq_topic; }
std::string service_request_to_dds(const std::string& fq_service) {
  return "rq" + fq_service + "Request";
}
std::string service_reply_to_dds(const std::string& fq_service) {
  return "rr" + fq_service + "Reply";
}

}  // namespace rclcpp::detail
