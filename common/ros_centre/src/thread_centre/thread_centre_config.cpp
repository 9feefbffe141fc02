#include "thread_centre/thread_centre_config.h"

namespace nuvexia {
namespace utils {

ThreadCentreConfig::~ThreadCentreConfig() = default;

bool ThreadCentreConfig::LoadFromYamlData(const std::string& /*path*/) { return false; }

bool ThreadCentreConfig::ReloadFromYamlData(YAML::Node& /*node*/) { return false; }

bool ThreadCentreConfig::LoadFromYaml(const std::string& path) {
  const bool ok = LoadFromYamlData(path);
  if (ok) yaml_path = path;
  loaded = ok;
  return ok;
}

}  // namespace utils
}  // namespace nuvexia
