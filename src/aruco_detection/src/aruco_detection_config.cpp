#include "aruco_detection/aruco_detection_config.h"

#include <filesystem>

#include "logger/logger.h"

namespace nuvexia::perception::threads {

namespace {

// Below this the rotation has no usable direction.
constexpr double kMinRotationNorm = 1e-6;

// A list of numbers with at least `count` entries. Throws a YAML error
// otherwise, so short lists fail like any other malformed entry.
template <typename T>
std::vector<T> ReadList(const YAML::Node& entry, const char* key, std::size_t count) {
  const YAML::Node node = entry[key];
  std::vector<T> values = node.as<std::vector<T>>();
  if (values.size() < count) {
    throw YAML::Exception(node.Mark(), std::string(key) + " needs at least " +
                                           std::to_string(count) + " numbers, has " +
                                           std::to_string(values.size()));
  }
  return values;
}

// The default corners: a square of side `len` centred on the marker, turned
// and moved into the marker world frame.
std::vector<cv::Point3f> SquareCorners(const ArucoMarkerInfo& marker) {
  const float h = marker.len * 0.5f;
  const Eigen::Vector3d local[4] = {{-h, -h, 0.0}, {h, -h, 0.0}, {h, h, 0.0}, {-h, h, 0.0}};
  const Eigen::Matrix3d r = marker.rotation.toRotationMatrix();
  std::vector<cv::Point3f> corners;
  for (const Eigen::Vector3d& p : local) {
    const Eigen::Vector3d w = r * p + marker.translation;
    corners.emplace_back(static_cast<float>(w.x()), static_cast<float>(w.y()),
                         static_cast<float>(w.z()));
  }
  return corners;
}

// One marker entry; throws before anything is stored, so a bad entry never
// leaves a half-filled marker behind.
ArucoMarkerInfo ReadMarker(const YAML::Node& entry) {
  const float len = entry["len"].as<float>();
  const std::vector<double> q = ReadList<double>(entry, "rotation", 4);
  const std::vector<double> t = ReadList<double>(entry, "translation", 3);
  Eigen::Quaterniond rotation(q[0], q[1], q[2], q[3]);
  if (!(rotation.norm() >= kMinRotationNorm)) {  // also refuses NaN
    throw YAML::Exception(entry["rotation"].Mark(), "rotation has no length");
  }
  rotation.normalize();

  ArucoMarkerInfo marker;
  marker.len = len;
  marker.rotation = rotation;
  marker.translation = Eigen::Vector3d(t[0], t[1], t[2]);
  if (entry["corners"]) {
    const std::vector<float> c = ReadList<float>(entry, "corners", 12);
    for (std::size_t m = 0; m < 4; ++m)
      marker.corners.emplace_back(c[3 * m], c[3 * m + 1], c[3 * m + 2]);
  } else {
    marker.corners = SquareCorners(marker);
  }
  return marker;
}

}  // namespace

void ReadMarkerTable(const YAML::Node& node, MarkerTable& table) {
  for (const auto& dictionary : node) {
    const int dictionary_id = dictionary.first.as<int>();
    for (const auto& entry : dictionary.second) {
      const int marker_id = entry.first.as<int>();
      table[dictionary_id][marker_id] = ReadMarker(entry.second);
    }
  }
}

ArucoDetectionConfig::~ArucoDetectionConfig() = default;

void ArucoDetectionConfig::ReadCameraParams(const YAML::Node& node) {
  for (const auto& entry : node) {
    const std::string camera = entry.first.as<std::string>();
    const std::vector<float> k = ReadList<float>(entry.second, "intrinsic", 9);
    ArucoCameraParam param;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) param.intrinsic(r, c) = k[3 * r + c];
    }
    param.dist_coefficient = entry.second["dist_coefficient"].as<std::vector<float>>();
    camera_params[camera] = param;
  }
}

void ArucoDetectionConfig::ReadSkipCameras(const YAML::Node& node) {
  for (const std::string& camera : node.as<std::vector<std::string>>()) {
    skip_camera_name.insert(camera);
  }
}

void ArucoDetectionConfig::ReadDictionaries(const YAML::Node& node) {
  for (const auto& entry : node) {
    const std::string camera = entry.first.as<std::string>();
    for (const int dictionary : entry.second.as<std::vector<int>>()) {
      cam_name_dict_map[camera].insert(dictionary);
    }
  }
}

bool ArucoDetectionConfig::LoadFromYamlData(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    LOG_ERROR("file %s doesnot exist", path.c_str());
    return false;
  }
  try {
    const YAML::Node document = YAML::LoadFile(path);
    if (document["camera_params"]) ReadCameraParams(document["camera_params"]);
    if (document["skip_camera_name"]) ReadSkipCameras(document["skip_camera_name"]);
    if (document["cam_name_dict_map"]) ReadDictionaries(document["cam_name_dict_map"]);
    if (document["id_to_marker_info"]) {
      ReadMarkerTable(document["id_to_marker_info"], id_to_marker_info);
    }
  } catch (const YAML::Exception& e) {
    LOG_ERROR("fail to load %s, error is %s", path.c_str(), e.what());
    return false;
  }
  return true;
}

bool ArucoDetectionConfig::ReloadFromYamlData(YAML::Node& node) {
  try {
    const YAML::Node document = node;  // const look-ups never add keys
    if (!document["id_to_marker_info"]) return true;
    id_to_marker_info.clear();
    ReadMarkerTable(document["id_to_marker_info"], id_to_marker_info);
  } catch (const YAML::Exception& e) {
    LOG_ERROR("fail to reload, error is %s", e.what());
    return false;
  }
  return true;
}

}  // namespace nuvexia::perception::threads
