#include "dedode/data_reader.h"

#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include "cloud_io/pcd_file.h"
#include "dedode/file_paths.h"
#include "dedode/tensor_names.h"
#include "logger/logger.h"

namespace nuvexia::perception::dedode {
namespace {

// First three numbers of each entry of `node` (a list of lists); a missing or
// non-list node gives nothing. Throws the YAML error of a malformed entry.
std::vector<Eigen::Vector3f> ReadTriples(const YAML::Node& node) {
  std::vector<Eigen::Vector3f> out;
  if (!node.IsDefined() || !node.IsSequence()) return out;
  for (const YAML::Node& entry : node) {
    const auto v = entry.as<std::vector<float>>();
    if (v.size() < 3) throw YAML::Exception(entry.Mark(), "entry holds fewer than 3 numbers");
    out.emplace_back(v[0], v[1], v[2]);
  }
  return out;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

bool DataReader::Read(const std::string& folder) {
  if (folder == data_path) {
    reloaded = false;
    return true;
  }
  reloaded = true;
  data_path = folder;
  if (!ReadKeyPoints()) {
    LOG_ERROR("read %s keypoints failed", folder.c_str());
  } else if (!ReadPlan()) {
    LOG_ERROR("read %s plan failed", folder.c_str());
  } else if (!ReadWorldCloud()) {
    LOG_ERROR("read %s world cloud failed", folder.c_str());
  } else if (!ReadShift()) {
    LOG_ERROR("read %s shift failed", folder.c_str());
  } else {
    return true;
  }
  data_path.clear();
  return false;
}

bool DataReader::ReadKeyPoints() {
  keypoints_cloud.clear();
  keypoints_description.clear();
  keypoints_conf.clear();
  std::vector<float> v;
  const std::string cloud_path = JoinPath(data_path, "keypoints_cloud.bin");
  if (!ReadBin(cloud_path, v)) {
    LOG_ERROR("read %s failed", cloud_path.c_str());
    return false;
  }
  for (size_t i = 0; i + 2 < v.size(); i += 3)
    keypoints_cloud.emplace_back(v[i], v[i + 1], v[i + 2]);
  const std::string desc_path = JoinPath(data_path, "keypoints_description.bin");
  if (!ReadBin(desc_path, v)) {
    LOG_ERROR("read %s failed", desc_path.c_str());
    return false;
  }
  for (size_t j = 0; (j + 1) * kDescriptorFloats <= v.size(); ++j) {
    keypoints_description.emplace_back(
        Eigen::Map<const Eigen::VectorXf>(v.data() + j * kDescriptorFloats, kDescriptorFloats));
  }
  const std::string conf_path = JoinPath(data_path, "keypoints_conf.bin");
  if (!ReadBin(conf_path, keypoints_conf)) {
    LOG_ERROR("read %s failed", conf_path.c_str());
    return false;
  }
  if (keypoints_cloud.size() != keypoints_description.size() ||
      keypoints_cloud.size() != keypoints_conf.size()) {
    LOG_ERROR("key_points_data not valid");
    return false;
  }
  return true;
}

bool DataReader::ReadPlan() {
  plan_means.clear();
  plan_norms.clear();
  const std::string path = JoinPath(data_path, "plan.yaml");
  try {
    const YAML::Node doc = YAML::LoadFile(path);
    plan_means = ReadTriples(doc["mean"]);
    plan_norms = ReadTriples(doc["norm"]);
  } catch (const YAML::Exception& e) {
    LOG_ERROR("read yaml %s failed, message is %s", path.c_str(), e.what());
    return false;
  }
  return true;
}

bool DataReader::ReadWorldCloud() {
  const std::string parent = JoinPath(data_path, "../toilet_mapping_loc.pcd");
  const std::string path = Exists(parent) ? parent : JoinPath(data_path, "toilet_mapping_loc.pcd");
  world_cloud = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
  // Points without a finite position (no-return points of the mapping run)
  // are dropped here, so no search of the optimiser ever meets one.
  const cloud_io::PcdRead read = cloud_io::ReadPcdXyz(path, *world_cloud);
  if (!read.ok) {
    LOG_ERROR("cloud path %s cloud not read: %s", path.c_str(), read.reason.c_str());
    return false;
  }
  if (read.dropped > 0) {
    LOG_WARN("%s: %zu points without a finite position left out", path.c_str(), read.dropped);
  }
  return true;
}

bool DataReader::ReadShift() {
  const std::string path = JoinPath(data_path, "shift.yaml");
  if (!Exists(path)) {
    shift = Eigen::Matrix4f::Identity();
    return true;
  }
  try {
    // A shift of fewer than four full rows would leave rows of zeros and
    // collapse every initial pose: such a file is refused, not half read.
    const YAML::Node rows = YAML::LoadFile(path)["transformation"];
    if (!rows.IsDefined()) throw YAML::Exception(YAML::Mark::null_mark(), "no transformation");
    if (!rows.IsSequence() || rows.size() != 4) {
      throw YAML::Exception(rows.Mark(), "transformation is not a list of 4 rows");
    }
    Eigen::Matrix4f read;
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto row = rows[i].as<std::vector<float>>();
      if (row.size() < 4) throw YAML::Exception(rows[i].Mark(), "not a 4x4 matrix");
      read.row(static_cast<Eigen::Index>(i)) << row[0], row[1], row[2], row[3];
    }
    shift = read;
  } catch (const YAML::Exception& e) {
    LOG_ERROR("read %s failed, msg is %s", path.c_str(), e.what());
    return false;
  }
  return true;
}

}  // namespace nuvexia::perception::dedode
