#include "request_yaml.hpp"

#include <functional>
#include <limits>
#include <map>

#include <yaml-cpp/yaml.h>

namespace ros_cli {

namespace {

using FieldSetter = std::function<void(const YAML::Node&)>;

std::string stringField(const YAML::Node& node) {
  if (node.IsScalar()) return node.Scalar();
  if (node.IsNull()) return "";
  YAML::Emitter out;
  out << node;
  return out.c_str();
}

int32_t int32Field(const YAML::Node& node) {
  if (!node.IsScalar()) throw YAML::Exception(node.Mark(), "expected an integer");
  const auto value = node.as<long long>();
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw YAML::Exception(node.Mark(), "integer out of the int32 range");
  }
  return static_cast<int32_t>(value);
}

bool fill(const std::string& text, const std::map<std::string, FieldSetter>& fields,
          std::string* error) {
  try {
    const YAML::Node root = YAML::Load(text);
    if (root.IsNull()) return true;  // all fields at their defaults
    if (!root.IsMap()) {
      *error = "request must be a YAML map of field names to values";
      return false;
    }
    for (const auto& item : root) {
      const std::string name = item.first.as<std::string>();
      auto it = fields.find(name);
      if (it == fields.end()) {
        std::string known;
        for (const auto& f : fields) known += (known.empty() ? "" : ", ") + f.first;
        *error = "unknown field '" + name + "' (fields: " + known + ")";
        return false;
      }
      try {
        it->second(item.second);
      } catch (const YAML::Exception& e) {
        *error = "field '" + name + "': " + e.msg;
        return false;
      }
    }
    return true;
  } catch (const YAML::Exception& e) {
    *error = std::string("invalid YAML: ") + e.what();
    return false;
  }
}

}  // namespace

bool requestFromYaml(const std::string& text,
                     quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Request& out,
                     std::string* error) {
  return fill(text, {{"request", [&](const YAML::Node& n) { out.request = stringField(n); }}},
              error);
}

bool requestFromYaml(const std::string& text,
                     quorvane_protocol::srv::ArmPosErrorCorrect::Request& out, std::string* error) {
  return fill(text,
              {{"toilet_id", [&](const YAML::Node& n) { out.toilet_id = stringField(n); }},
               {"task_type", [&](const YAML::Node& n) { out.task_type = stringField(n); }},
               {"path_id", [&](const YAML::Node& n) { out.path_id = int32Field(n); }},
               {"endpose_index", [&](const YAML::Node& n) { out.endpose_index = int32Field(n); }}},
              error);
}

}  // namespace ros_cli
