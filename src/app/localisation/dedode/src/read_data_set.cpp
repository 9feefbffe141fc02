#include <yaml-cpp/yaml.h>

#include <fstream>

#include "compartment/compartment_folder.h"
#include "dedode/dedode_inference.h"
#include "dedode/file_paths.h"
#include "logger/logger.h"

namespace nuvexia::perception::dedode {
namespace {

namespace compartment = nuvexia::perception::compartment;

// Where the data set lies, or an empty path (with `reason`) when the request
// would lead outside the data root.
struct DataSetFolder {
  std::string path;
  std::string reason;
};

bool IsSinglePathComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// A plain id gives <root>/<id>/mapping_data/<map_type>; an absolute id that
// names an existing folder under the root gives <id>/pcd/<map_type>/deploy.
// The final folder is confined to the root too, so a symlink further down
// cannot lead out either.
DataSetFolder FindDataSetFolder(const std::string& root, const std::string& uuid,
                                const std::string& map_type) {
  if (!IsSinglePathComponent(map_type)) return {"", "map_type is not a single folder name"};
  const compartment::CompartmentFolder id = compartment::ResolveCompartmentFolder(root, uuid);
  if (!id.ok) return {"", id.reason};
  std::string folder = id.path + "/mapping_data/" + map_type;
  if (uuid.front() == '/' && IsDirectory(id.path)) {
    folder = JoinPath(JoinPath(id.path, "pcd/" + map_type), "deploy");
  }
  const compartment::CompartmentFolder confined =
      compartment::ResolveCompartmentFolder(root, folder);
  if (!confined.ok) return {"", confined.reason};
  return {confined.path, ""};
}

void RecordRequest(const std::string& record_path, const std::string& uuid,
                   const std::string& map_type) {
  YAML::Node node;
  node["uuid"] = uuid;
  node["map_type"] = map_type;
  std::ofstream out(JoinPath(record_path, "data_reader.yaml"), std::ios::trunc);
  if (out.is_open()) out << YAML::Dump(node);
}

}  // namespace

bool DedodeLoc::ReadDataSet(const std::string& uuid, const std::string& map_type) {
  // Without a record folder there is nowhere to record (never the working directory).
  if (config_.record_input && !config_.record_path.empty()) {
    RecordRequest(config_.record_path, uuid, map_type);
  }
  if (!data_set_reader_) data_set_reader_ = std::make_shared<DataReader>();
  std::string& root = config_.toilet_data_path;
  if (root.empty() || root.back() != '/') root += '/';

  const DataSetFolder folder = FindDataSetFolder(root, uuid, map_type);
  if (folder.path.empty()) {
    LOG_WARN("data set of uuid %s map_type %s refused: %s", uuid.c_str(), map_type.c_str(),
             folder.reason.c_str());
    LOG_ERROR("path %s not exist.", (root + uuid + "/mapping_data/" + map_type).c_str());
    return false;
  }
  if (!IsDirectory(folder.path)) {
    LOG_ERROR("path %s not exist.", folder.path.c_str());
    return false;
  }
  data_set_reader_ = std::make_shared<DataReader>();
  if (!data_set_reader_->Read(folder.path)) {
    LOG_ERROR("read data failed.");
    return false;
  }
  return data_set_reader_->reloaded;
}

}  // namespace nuvexia::perception::dedode
