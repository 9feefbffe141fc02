#include <cctype>
#include <filesystem>

#include <yaml-cpp/yaml.h>

#include "argument_parsing.hpp"
#include "rclcpp/exceptions.hpp"

namespace rclcpp::detail {
namespace {

using exceptions::RCLInvalidROSArgsError;

bool is_true_word(const std::string& s) {
  static const char* words[] = {"true", "True", "TRUE", "yes", "Yes", "YES",
                                "on",   "On",   "ON",   "y",   "Y"};
  for (auto* w : words) {
    if (s == w) return true;
  }
  return false;
}

bool is_false_word(const std::string& s) {
  static const char* words[] = {"false", "False", "FALSE", "no", "No", "NO",
                                "off",   "Off",   "OFF",   "n",  "N"};
  for (auto* w : words) {
    if (s == w) return true;
  }
  return false;
}

// [-+]digits
bool looks_like_integer(const std::string& s) {
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// YAML floats: [-+](.digits | digits[.digits])[(e|E)[-+]digits], .inf, .nan
bool looks_like_float(const std::string& s) {
  static const char* specials[] = {".inf",  ".Inf",  ".INF",  "-.inf", "-.Inf", "-.INF",
                                   "+.inf", "+.Inf", "+.INF", ".nan",  ".NaN",  ".NAN"};
  for (auto* w : specials) {
    if (s == w) return true;
  }
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

enum class ScalarKind { Bool, Integer, Double, String };

struct Scalar {
  ScalarKind kind = ScalarKind::String;
  bool b = false;
  int64_t i = 0;
  double d = 0.0;
  std::string s;
};

Scalar classify(const YAML::Node& node) {
  Scalar out;
  out.s = node.Scalar();
  // A quoted scalar is always a string.
  if (node.Tag() == "!") {
    return out;
  }
  if (looks_like_integer(out.s)) {
    try {
      out.i = std::stoll(out.s);
      out.kind = ScalarKind::Integer;
      return out;
    } catch (const std::exception&) {
      throw RCLInvalidROSArgsError("integer out of range: '" + out.s + "'");
    }
  }
  if (looks_like_float(out.s)) {
    out.d = node.as<double>();
    out.kind = ScalarKind::Double;
    return out;
  }
  if (is_true_word(out.s) || is_false_word(out.s)) {
    out.b = is_true_word(out.s);
    out.kind = ScalarKind::Bool;
    return out;
  }
  return out;
}

// " of parameter 'name'", or nothing when the caller names the parameter.
std::string of_parameter(const std::string& what) {
  return what.empty() ? "" : " of parameter '" + what + "'";
}

ParameterValue value_from_yaml(const YAML::Node& node, const std::string& what) {
  if (node.IsScalar()) {
    Scalar s = classify(node);
    switch (s.kind) {
      case ScalarKind::Bool:
        return ParameterValue(s.b);
      case ScalarKind::Integer:
        return ParameterValue(s.i);
      case ScalarKind::Double:
        return ParameterValue(s.d);
      case ScalarKind::String:
        return ParameterValue(s.s);
    }
  }
  if (node.IsSequence()) {
    if (node.size() == 0) {
      throw RCLInvalidROSArgsError("an empty array" + of_parameter(what) + " has no type");
    }
    std::vector<Scalar> items;
    for (const auto& item : node) {
      if (!item.IsScalar()) {
        throw RCLInvalidROSArgsError("nested value in the array" + of_parameter(what));
      }
      items.push_back(classify(item));
    }
    ScalarKind kind = items.front().kind;
    bool mixed_numbers = false;
    for (const auto& it : items) {
      if (it.kind == kind) continue;
      const bool numbers = (it.kind == ScalarKind::Integer || it.kind == ScalarKind::Double) &&
                           (kind == ScalarKind::Integer || kind == ScalarKind::Double);
      if (!numbers) {
        throw RCLInvalidROSArgsError("the array" + of_parameter(what) + " mixes types");
      }
      mixed_numbers = true;
    }
    if (mixed_numbers) kind = ScalarKind::Double;
    switch (kind) {
      case ScalarKind::Bool: {
        std::vector<bool> v;
        for (auto& it : items) v.push_back(it.b);
        return ParameterValue(v);
      }
      case ScalarKind::Integer: {
        std::vector<int64_t> v;
        for (auto& it : items) v.push_back(it.i);
        return ParameterValue(v);
      }
      case ScalarKind::Double: {
        std::vector<double> v;
        for (auto& it : items) {
          v.push_back(it.kind == ScalarKind::Integer ? static_cast<double>(it.i) : it.d);
        }
        return ParameterValue(v);
      }
      case ScalarKind::String: {
        std::vector<std::string> v;
        for (auto& it : items) v.push_back(it.s);
        return ParameterValue(v);
      }
    }
  }
  throw RCLInvalidROSArgsError("unsupported value" + of_parameter(what));
}

// Parameters under "ros__parameters": nested maps become dotted names.
void collect_parameters(const YAML::Node& node, const std::string& prefix,
                        std::map<std::string, ParameterValue>& out) {
  if (!node.IsMap()) {
    throw RCLInvalidROSArgsError("'ros__parameters' must hold a map");
  }
  for (const auto& kv : node) {
    const std::string key = kv.first.as<std::string>();
    const std::string name = prefix.empty() ? key : prefix + "." + key;
    if (kv.second.IsMap()) {
      collect_parameters(kv.second, name, out);
    } else {
      out[name] = value_from_yaml(kv.second, name);
    }
  }
}

std::string join_key(const std::string& parent, const std::string& key) {
  if (parent.empty()) {
    return key.empty() || key[0] == '/' ? key : "/" + key;
  }
  std::string k = key;
  while (!k.empty() && k[0] == '/') k.erase(0, 1);
  return (parent == "/" ? "" : parent) + "/" + k;
}

void collect_nodes(const YAML::Node& node, const std::string& key, ParameterOverrides& out) {
  if (!node.IsMap()) {
    throw RCLInvalidROSArgsError("parameter file: '" + key + "' does not hold a map");
  }
  for (const auto& kv : node) {
    const std::string name = kv.first.as<std::string>();
    if (name == "ros__parameters") {
      if (key.empty()) {
        throw RCLInvalidROSArgsError("parameter file: 'ros__parameters' without a node name");
      }
      collect_parameters(kv.second, "", out[key]);
    } else {
      collect_nodes(kv.second, join_key(key, name), out);
    }
  }
}

std::vector<std::string> split_tokens(const std::string& name) {
  std::vector<std::string> tokens;
  std::string cur;
  for (char c : name) {
    if (c == '/') {
      if (!cur.empty()) tokens.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) tokens.push_back(cur);
  return tokens;
}

bool match_tokens(const std::vector<std::string>& pat, size_t pi,
                  const std::vector<std::string>& name, size_t ni) {
  if (pi == pat.size()) return ni == name.size();
  if (pat[pi] == "**") {
    for (size_t k = ni; k <= name.size(); ++k) {
      if (match_tokens(pat, pi + 1, name, k)) return true;
    }
    return false;
  }
  if (ni == name.size()) return false;
  if (pat[pi] != "*" && pat[pi] != name[ni]) return false;
  return match_tokens(pat, pi + 1, name, ni + 1);
}

// Splits "a:=b" into a and b; false when there is no ":=".
bool split_assignment(const std::string& arg, std::string& lhs, std::string& rhs) {
  const auto pos = arg.find(":=");
  if (pos == std::string::npos) return false;
  lhs = arg.substr(0, pos);
  rhs = arg.substr(pos + 2);
  return true;
}

void parse_remap(const std::string& arg, ParsedArguments& out) {
  std::string lhs, rhs;
  if (!split_assignment(arg, lhs, rhs) || lhs.empty() || rhs.empty()) {
    throw RCLInvalidROSArgsError("malformed remapping rule '" + arg + "'");
  }
  RemapRule rule;
  const auto colon = lhs.find(':');
  if (colon != std::string::npos) {
    rule.node = lhs.substr(0, colon);
    lhs = lhs.substr(colon + 1);
  }
  if (lhs == "__node" || lhs == "__name") {
    rule.kind = RemapRule::Kind::NodeName;
  } else if (lhs == "__ns") {
    rule.kind = RemapRule::Kind::Namespace;
  } else {
    rule.kind = RemapRule::Kind::Name;
  }
  rule.from = lhs;
  rule.to = rhs;
  out.remaps.push_back(rule);
}

void parse_param(const std::string& arg, ParsedArguments& out) {
  std::string lhs, rhs;
  if (!split_assignment(arg, lhs, rhs) || lhs.empty()) {
    throw RCLInvalidROSArgsError("malformed parameter rule '" + arg + "'");
  }
  std::string key = "/**";
  const auto colon = lhs.find(':');
  if (colon != std::string::npos) {
    key = join_key("", lhs.substr(0, colon));
    lhs = lhs.substr(colon + 1);
  }
  try {
    out.overrides[key][lhs] = parse_parameter_value(rhs);
  } catch (const RCLInvalidROSArgsError& e) {
    throw RCLInvalidROSArgsError("value of parameter '" + lhs + "': " + e.what());
  }
}

}  // namespace

ParameterValue parse_parameter_value(const std::string& yaml_text) {
  YAML::Node node;
  try {
    node = YAML::Load(yaml_text);
  } catch (const YAML::Exception& e) {
    throw RCLInvalidROSArgsError("cannot parse parameter value '" + yaml_text + "': " + e.what());
  }
  if (node.IsNull()) {
    return ParameterValue(yaml_text);
  }
  // The caller names the parameter the text belongs to.
  return value_from_yaml(node, "");
}

void load_parameter_file(const std::string& path, ParameterOverrides& out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw RCLInvalidROSArgsError(
        "parameter file '" + path + "' " +
        (std::filesystem::exists(path, ec) ? "is not a regular file" : "does not exist"));
  }
  YAML::Node root;
  try {
    root = YAML::LoadFile(path);
  } catch (const YAML::Exception& e) {
    throw RCLInvalidROSArgsError("cannot read parameter file '" + path + "': " + e.what());
  }
  if (root.IsNull()) {
    return;
  }
  ParameterOverrides file;
  try {
    collect_nodes(root, "", file);
  } catch (const YAML::Exception& e) {
    throw RCLInvalidROSArgsError("malformed parameter file '" + path + "': " + e.what());
  }
  for (auto& [key, params] : file) {
    for (auto& [name, value] : params) {
      out[key][name] = value;
    }
  }
}

bool node_key_matches(const std::string& key, const std::string& node_fqn) {
  const std::string full = key.empty() || key[0] != '/' ? "/" + key : key;
  return match_tokens(split_tokens(full), 0, split_tokens(node_fqn), 0);
}

void collect_overrides(const ParameterOverrides& overrides, const std::string& node_fqn,
                       std::map<std::string, ParameterValue>& out) {
  for (const auto& [key, params] : overrides) {
    if (!node_key_matches(key, node_fqn)) continue;
    for (const auto& [name, value] : params) {
      out[name] = value;
    }
  }
}

ParsedArguments parse_arguments(const std::vector<std::string>& args) {
  ParsedArguments out;
  bool in_ros = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--ros-args") {
      in_ros = true;
      continue;
    }
    if (!in_ros) {
      out.non_ros_arguments.push_back(a);
      continue;
    }
    if (a == "--") {
      in_ros = false;
      continue;
    }
    auto next = [&](const char* what) -> const std::string& {
      if (i + 1 >= args.size()) {
        throw RCLInvalidROSArgsError("Couldn't parse trailing " + a + " flag. No " + what +
                                     " given.");
      }
      return args[++i];
    };
    // Every refusal names the argument as written and the reason.
    auto refuse_with = [&](const char* kind, const std::string& value, auto&& parse) {
      try {
        parse(value);
      } catch (const RCLInvalidROSArgsError& e) {
        throw RCLInvalidROSArgsError(std::string("Couldn't parse ") + kind + ": '" + a + " " +
                                     value + "'. Error: " + e.what());
      }
    };
    if (a == "-r" || a == "--remap") {
      refuse_with("remap rule", next("remap rule"),
                  [&](const std::string& v) { parse_remap(v, out); });
    } else if (a == "-p" || a == "--param") {
      refuse_with("parameter override rule", next("parameter override rule"),
                  [&](const std::string& v) { parse_param(v, out); });
    } else if (a == "--params-file") {
      refuse_with("params file", next("parameter file path"),
                  [&](const std::string& v) { load_parameter_file(v, out.overrides); });
    } else if (a == "--log-level") {
      out.log_level = next(a.c_str());
    } else if (a == "-e" || a == "--enclave" || a == "--log-config-file") {
      next(a.c_str());
    } else if (a == "--enable-rosout-logs" || a == "--disable-rosout-logs" ||
               a == "--enable-stdout-logs" || a == "--disable-stdout-logs" ||
               a == "--enable-external-lib-logs" || a == "--disable-external-lib-logs") {
      // Logging sinks: this client logs to the console only.
    } else {
      throw RCLInvalidROSArgsError("unknown ROS argument '" + a + "'");
    }
  }
  return out;
}

}  // namespace rclcpp::detail
