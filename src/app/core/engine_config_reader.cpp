#include "engine_config_reader.h"

#include <yaml-cpp/yaml.h>

#include <filesystem>

#include "logger/logger.h"
#include "utils/credential_mask.h"

namespace nuvexia::perception {
namespace {

// yaml-cpp's own map conversion also accepts a null node as an empty map; the
// file format wants a real map under each of these keys.
template <class V>
std::map<std::string, V> ReadMap(const YAML::Node& doc, const char* key) {
  YAML::Node node = doc[key];
  if (!node.IsDefined() || !node.IsMap()) {
    throw YAML::Exception(node.Mark(), std::string("key ") + key + " is missing or not a map");
  }
  return node.as<std::map<std::string, V>>();
}

}  // namespace

bool ReadAiEngineConfigFile(const std::string& path, nuvexia::alg::common::AIEngineConfig& config) {
  // yaml-cpp leaks its read buffer when the path is a directory; refuse that
  // before it gets there.
  std::error_code ec;
  if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
    LOG_ERROR("read yaml %s failed, msg is %s ", utils::MaskCredentials(path).c_str(),
              "not a regular file");
    return false;
  }
  try {
    YAML::Node doc = YAML::LoadFile(path);
    config.model_path = doc["model_path"].as<std::string>();
    config.input_len = ReadMap<int32_t>(doc, "input_len");
    config.output_len = ReadMap<int32_t>(doc, "output_len");
    config.rk_want_float_flag = doc["rk_want_float_flag"].as<bool>();
    config.framework = doc["framework"].as<int32_t>();
    if (!doc["input_shape"].IsDefined()) return true;
    config.input_shape = ReadMap<std::vector<int64_t>>(doc, "input_shape");
    config.output_shape = ReadMap<std::vector<int64_t>>(doc, "output_shape");
    for (auto [key, target] : {std::pair{"input_format", &config.input_format},
                               std::pair{"output_format", &config.output_format},
                               std::pair{"input_type", &config.input_type},
                               std::pair{"output_type", &config.output_type}}) {
      for (const auto& [name, code] : ReadMap<int32_t>(doc, key)) (*target)[name] = code;
    }
    return true;
  } catch (const YAML::Exception& e) {
    LOG_ERROR("read yaml %s failed, msg is %s ", utils::MaskCredentials(path).c_str(),
              utils::MaskCredentials(e.what()).c_str());
    return false;
  }
}

}  // namespace nuvexia::perception
