#include "handle_traj_check/checker_inputs.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace nuvexia::perception::knobmask {

namespace {

// yaml-cpp reads a folder as an endless stream; refuse anything but a file.
YAML::Node LoadYamlFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
    throw YAML::BadFile(path + " is not a regular file");
  }
  return YAML::LoadFile(path);
}

// A key's value, which must be present.
YAML::Node Required(const YAML::Node& document, const char* key) {
  if (!document.IsMap()) throw YAML::Exception(document.Mark(), "the document is not a map");
  const YAML::Node value = document[key];
  if (!value.IsDefined()) {
    throw YAML::Exception(document.Mark(), std::string("key ") + key + " is missing");
  }
  return value;
}

// A map-valued key; yaml-cpp would take a null value for an empty map.
template <class Value>
std::map<std::string, Value> RequiredMap(const YAML::Node& document, const char* key) {
  const YAML::Node value = Required(document, key);
  if (!value.IsMap())
    throw YAML::Exception(value.Mark(), std::string("key ") + key + " is not a map");
  return value.as<std::map<std::string, Value>>();
}

void ReadFailed(std::ostream& err, const std::string& path, const std::exception& e) {
  err << "read " << path << " failed: " << e.what() << std::endl;
}

}  // namespace

bool ReadCameraInfoFile(const std::string& path, CameraInfoFile& info, std::ostream& err) {
  try {
    const YAML::Node document = LoadYamlFile(path);
    const auto k = Required(document, "k").as<std::vector<double>>();
    if (k.size() != 9) {
      err << "k must be 9 elems" << std::endl;
      return false;
    }
    info.K = cv::Matx33d(k.data());
    info.width = Required(document, "width").as<int>();
    info.height = Required(document, "height").as<int>();
    return true;
  } catch (const YAML::Exception& e) {
    ReadFailed(err, path, e);
    return false;
  }
}

bool ReadBaseToCameraTf(const std::string& path, Eigen::Quaterniond& q, Eigen::Vector3d& t,
                        std::ostream& err) {
  std::vector<double> translation;
  std::vector<double> rotation;
  try {
    const YAML::Node document = LoadYamlFile(path);
    translation = Required(document, "translation").as<std::vector<double>>();
    rotation = Required(document, "rotation").as<std::vector<double>>();
  } catch (const YAML::Exception& e) {
    ReadFailed(err, path, e);
    return false;
  }
  const Eigen::Quaterniond read =
      rotation.size() == 4 ? Eigen::Quaterniond(rotation[0], rotation[1], rotation[2], rotation[3])
                           : Eigen::Quaterniond(0, 0, 0, 0);
  // A non-finite rotation fails the norm test too.
  if (translation.size() != 3 || !(read.norm() >= kMinRotationNorm) ||
      !std::isfinite(read.norm())) {
    err << "bad tf" << std::endl;
    return false;
  }
  t = Eigen::Vector3d(translation[0], translation[1], translation[2]);
  q = read.normalized();
  return true;
}

bool ReadEngineYaml(const std::string& path, nuvexia::alg::common::AIEngineConfig& config,
                    std::ostream& err) {
  try {
    const YAML::Node document = LoadYamlFile(path);
    config.model_path = Required(document, "model_path").as<std::string>();
    config.input_len = RequiredMap<int32_t>(document, "input_len");
    config.output_len = RequiredMap<int32_t>(document, "output_len");
    config.rk_want_float_flag = Required(document, "rk_want_float_flag").as<bool>();
    config.framework = Required(document, "framework").as<int32_t>();
    config.input_shape = RequiredMap<std::vector<int64_t>>(document, "input_shape");
    config.output_shape = RequiredMap<std::vector<int64_t>>(document, "output_shape");
    config.input_format = RequiredMap<int32_t>(document, "input_format");
    config.output_format = RequiredMap<int32_t>(document, "output_format");
    config.input_type = RequiredMap<int32_t>(document, "input_type");
    config.output_type = RequiredMap<int32_t>(document, "output_type");
    return true;
  } catch (const YAML::Exception& e) {
    err << "read engine yaml failed: " << e.what() << std::endl;
    return false;
  }
}

}  // namespace nuvexia::perception::knobmask
