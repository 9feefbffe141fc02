// Secrets of the fields of a request text, registered before any line of its
// handler can show one.
#include <yaml-cpp/yaml.h>

#include "utils/credential_mask.h"

namespace nuvexia::perception::utils {

namespace {

// Deeper nodes are not looked into; no request of the node nests so deep.
constexpr int kDeepest = 32;

bool IsBase64Char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=' || c == '-' || c == '_' || c == '.';
}

// `text` with every run of base64 characters longer than any value the
// registry takes (an image in a dirt request) cut to one character: no such
// run holds a value that could be registered, and yaml-cpp reads a long
// scalar at a few MB a second. The YAML structure is left as it is.
std::string WithoutLongRuns(const std::string& text) {
  const std::size_t longest = SecretRegistryLimits().max_length;
  std::string out;
  out.reserve(text.size() < 2 * longest ? text.size() : 2 * longest);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = i;
    while (end < text.size() && IsBase64Char(text[end])) ++end;
    if (end - i > longest) {
      out += 'x';
    } else {
      out.append(text, i, end - i);
    }
    if (end < text.size()) out += text[end];
    i = end + 1;
  }
  return out;
}

// Each scalar of `node` as a value named `name`: a map's values by their
// keys, a list's items by the list's own name (a list under "passwords" is
// secret item by item).
void AddFieldSecrets(const YAML::Node& node, const std::string& name, int depth,
                     std::vector<std::string>& out) {
  if (depth > kDeepest) return;
  switch (node.Type()) {
    case YAML::NodeType::Scalar: {
      std::vector<std::string> secrets = SecretsOfValue(name, node.Scalar());
      out.insert(out.end(), secrets.begin(), secrets.end());
      break;
    }
    case YAML::NodeType::Sequence:
      for (const YAML::Node& item : node) AddFieldSecrets(item, name, depth + 1, out);
      break;
    case YAML::NodeType::Map:
      for (const auto& entry : node) {
        const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : std::string();
        AddFieldSecrets(entry.first, std::string(), depth + 1, out);
        AddFieldSecrets(entry.second, key, depth + 1, out);
      }
      break;
    default:
      break;
  }
}

}  // namespace

void RegisterRequestSecrets(const std::string& text) {
  std::vector<std::string> secrets;
  try {
    AddFieldSecrets(YAML::Load(WithoutLongRuns(text)), std::string(), 0, secrets);
  } catch (const std::exception&) {
    // No YAML: the text is one value; the handler refuses it on its own.
    secrets = SecretsOfValue(std::string(), text);
  }
  ProcessSecrets().Register(secrets, SecretOrigin::kRequest);
}

}  // namespace nuvexia::perception::utils
