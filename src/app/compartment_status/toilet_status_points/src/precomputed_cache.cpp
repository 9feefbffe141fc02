// The task state kept in folder/.precomp_cache/<task>. A save fills a fresh
// temporary folder and swaps it into place in one rename, so a reader sees
// the old cache or the new one, never a mix. The cache also records the
// settings it was built with and the size and mtime of every task-folder
// file it was built from; a load refuses it when any of them changed.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <pcl/io/pcd_io.h>
#include <yaml-cpp/yaml.h>

#include "cloud_io/pcd_file.h"
#include "logger/logger.h"
#include "toilet_status_points/angle_lut_file.h"
#include "toilet_status_points/pose_info.h"
#include "toilet_status_points/task_map.h"
#include "toilet_status_points/toilet_status_points.h"

namespace nuvexia::perception::toilet_status_points {

namespace fs = std::filesystem;

namespace {

constexpr int kCacheVersion = 1;
const char* const kCacheFolder = ".precomp_cache";
const char* const kScalarsName = "scalars.yaml";
const char* const kLutName = "angle_lut.bin";
// The other part's template: present when the task folder had one.
const char* const kOtherPartName = "other_part.pcd";

struct FileStamp {
  bool ok = false;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
};

FileStamp StampOf(const std::string& path) {
  struct stat st {};
  FileStamp s;
  if (::stat(path.c_str(), &st) != 0) return s;
  s.ok = true;
  s.size = static_cast<uint64_t>(st.st_size);
  s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return s;
}

YAML::Node Vector3fToYaml(const Eigen::Vector3f& v) {
  YAML::Node n;
  for (int i = 0; i < 3; ++i) n.push_back(v[i]);
  return n;
}

YAML::Node IsometryToYaml(const Eigen::Isometry3d& t) {
  YAML::Node n;
  for (int k = 0; k < 16; ++k) n.push_back(t.matrix()(k / 4, k % 4));
  return n;
}

bool ReadIsometry3d(const YAML::Node& node, Eigen::Isometry3d& out) {
  if (!node.IsDefined() || !node.IsSequence() || node.size() != 16) return false;
  Eigen::Matrix4d m;
  for (int k = 0; k < 16; ++k) m(k / 4, k % 4) = node[k].as<double>();
  out.matrix() = m;
  return true;
}

// Clouds of the cache, in the order written and read.
struct CachedCloud {
  const char* file;
  CloudPtr ToiletStatusPoints::*member;
};
const CachedCloud kCachedClouds[] = {
    {"cur_cloud.pcd", &ToiletStatusPoints::cur_cloud},
    {"next_cloud.pcd", &ToiletStatusPoints::next_cloud},
    {"flat_part.pcd", &ToiletStatusPoints::flat_part},
    {"upright_part.pcd", &ToiletStatusPoints::upright_part},
    {"cap_outside.pcd", &ToiletStatusPoints::cap_outside},
    {"circle_inside.pcd", &ToiletStatusPoints::circle_inside},
};

std::string TempDirName(const std::string& task) {
  static std::atomic<unsigned> counter{0};
  return ".tmp-" + task + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Removes what earlier, interrupted saves of this task left behind.
void RemoveStaleTempDirs(const std::string& base, const std::string& task) {
  std::error_code ec;
  const std::string prefix = ".tmp-" + task + "-";
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) {
      std::error_code rm_ec;
      fs::remove_all(it->path(), rm_ec);
    }
  }
}

// Puts `tmp` at `final_dir` in one step: a plain rename when there is no
// cache yet, else an atomic swap (the old cache then sits at `tmp` and is
// removed). File systems without the swap get two renames, during which a
// reader finds no cache at all (a plain miss), never a mix.
bool SwapIntoPlace(const std::string& tmp, const std::string& final_dir) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, final_dir.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  std::error_code ec;
  if (errno == EEXIST || errno == ENOTEMPTY) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, final_dir.c_str(), RENAME_EXCHANGE) == 0) {
      fs::remove_all(tmp, ec);
      return true;
    }
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  const std::string old = tmp + "-old";
  if (fs::exists(final_dir, ec) && ::rename(final_dir.c_str(), old.c_str()) != 0) return false;
  if (::rename(tmp.c_str(), final_dir.c_str()) != 0) return false;
  fs::remove_all(old, ec);
  return true;
}

bool FailWarn(const std::string& text) {
  LOG_WARN("%s", text.c_str());
  return false;
}

YAML::Node PlaneConstraintToYaml(const PlaneConstraint& c) {
  YAML::Node n;
  n["valid"] = c.valid;
  n["axis_left"] = Vector3fToYaml(c.axis_left);
  n["axis_right"] = Vector3fToYaml(c.axis_right);
  n["up_axis"] = Vector3fToYaml(c.up_axis);
  n["open_angle_deg"] = c.open_angle_deg;
  n["min_angle_deg"] = c.min_angle_deg;
  n["max_angle_deg"] = c.max_angle_deg;
  n["axis_plane_max_dist"] = c.axis_plane_max_dist;
  return n;
}

// False for a vector that is absent or not of 3 elements; a float or bool
// that does not convert raises YAML's exception. `out` starts from its
// defaults.
bool ReadPlaneConstraint(const YAML::Node& n, PlaneConstraint& out) {
  out = PlaneConstraint{};
  out.valid = n["valid"].as<bool>();
  if (!ReadVector3f(n["axis_left"], out.axis_left) ||
      !ReadVector3f(n["axis_right"], out.axis_right) || !ReadVector3f(n["up_axis"], out.up_axis)) {
    return false;
  }
  out.open_angle_deg = n["open_angle_deg"].as<float>();
  out.min_angle_deg = n["min_angle_deg"].as<float>();
  out.max_angle_deg = n["max_angle_deg"].as<float>();
  out.axis_plane_max_dist = n["axis_plane_max_dist"].as<float>();
  return true;
}

}  // namespace

std::string PrecompCacheDir(const std::string& folder, const std::string& task) {
  return folder + "/" + kCacheFolder + "/" + task;
}

bool ToiletStatusPoints::SavePrecomputedCache(const std::string& folder, const std::string& task) {
  const std::string final_dir = PrecompCacheDir(folder, task);
  const std::string base = folder + "/" + kCacheFolder;
  const std::string tmp = base + "/" + TempDirName(task);
  std::error_code ec;
  fs::create_directories(base, ec);
  if (!ec) RemoveStaleTempDirs(base, task);
  if (!ec) fs::create_directory(tmp, ec);
  if (ec) {
    LOG_WARN("cache: cannot create dir %s: %s", final_dir.c_str(), ec.message().c_str());
    return false;
  }
  const bool written = WriteCacheFiles(folder, task, tmp);
  const bool placed = written && SwapIntoPlace(tmp, final_dir);
  if (!placed) {
    if (written) LOG_WARN("cache: cannot move %s into place", tmp.c_str());
    fs::remove_all(tmp, ec);
    return false;
  }
  if (cache_observer_) cache_observer_("rename");
  LOG_INFO("cache: saved precomputed data to %s", final_dir.c_str());
  return true;
}

bool ToiletStatusPoints::WriteCacheFiles(const std::string& folder, const std::string& task,
                                         const std::string& dir) {
  auto step_done = [this](const std::string& step) {
    return !cache_observer_ || cache_observer_(step);
  };
  for (const auto& c : kCachedClouds) {
    const Cloud& cloud = *(this->*c.member);
    // The PCD writer refuses an empty cloud.
    if (cloud.empty() || pcl::io::savePCDFileBinary(dir + "/" + c.file, cloud) != 0) return false;
    if (!step_done(c.file)) return false;
  }
  if (!other_part->empty()) {
    if (pcl::io::savePCDFileBinary(dir + "/" + kOtherPartName, *other_part) != 0) return false;
    if (!step_done(kOtherPartName)) return false;
  }
  if (!WriteAngleLutFile(dir + "/" + kLutName, angle_lut, lut_step_deg, lut_start_deg)) {
    LOG_WARN("cache: open angle_lut.bin for write failed");
    return false;
  }
  if (!step_done(kLutName)) return false;
  std::ofstream out(dir + "/" + kScalarsName, std::ios::trunc);
  if (!out.is_open()) {
    LOG_WARN("cache: open scalars.yaml for write failed");
    return false;
  }
  YAML::Emitter emitter;
  emitter << ScalarsToYaml(folder, task);
  out << emitter.c_str() << "\n";
  out.close();
  if (!out) return false;
  return step_done(kScalarsName);
}

YAML::Node ToiletStatusPoints::ScalarsToYaml(const std::string& folder,
                                             const std::string& task) const {
  YAML::Node n;
  n["version"] = kCacheVersion;
  n["task_name"] = task;
  n["cur_name"] = cur_name;
  n["next_name"] = next_name;
  n["flat_angle_rad"] = flat_angle_rad;
  n["upright_angle_rad"] = upright_angle_rad;
  n["hinge_axis_point"] = Vector3fToYaml(hinge_axis_point);
  n["hinge_axis_n"] = Vector3fToYaml(hinge_axis_n);
  n["axis_ref1"] = Vector3fToYaml(axis_ref1);
  n["axis_ref2"] = Vector3fToYaml(axis_ref2);
  n["part_projected_area"] = part_projected_area;
  n["other_part"] = !other_part->empty();
  n["handle_pt"] = Vector3fToYaml(handle_pt);
  n["handle_pt_valid"] = handle_pt_valid;
  n["min_range"] = Vector3fToYaml(min_range);
  n["max_range"] = Vector3fToYaml(max_range);
  n["mapping_loc_loaded"] = mapping_loc_loaded;
  n["map_T_footprint_mapping"] = IsometryToYaml(map_T_footprint_mapping);
  n["footprint_T_armbase"] = IsometryToYaml(footprint_T_armbase);
  n["plane_constraint"] = PlaneConstraintToYaml(plane_constraint);
  // The other part's hinge and range, as its pose information gave them.
  n["other_hinge"] = PlaneConstraintToYaml(other_hinge.pose_info);
  // What the cache was built with: a load compares these with the present.
  n["voxel_leaf_size"] = config.voxel_leaf_size;
  n["angle_lut_step_deg"] = config.angle_lut_step_deg;
  n["occlusion_check_enable"] = config.occlusion_check_enable;
  YAML::Node sources;
  for (const auto& rel : source_files_) {
    const FileStamp st = StampOf(folder + "/" + rel);
    YAML::Node f;
    f["path"] = rel;
    f["size"] = st.size;
    f["mtime_ns"] = st.mtime_ns;
    sources.push_back(f);
  }
  n["source_files"] = sources;
  return n;
}

// Empty text: the cache still fits the settings and the task folder.
std::string ToiletStatusPoints::CacheStaleness(const std::string& folder,
                                               const YAML::Node& doc) const {
  const YAML::Node sources = doc["source_files"];
  if (!doc["voxel_leaf_size"].IsDefined() || !doc["angle_lut_step_deg"].IsDefined() ||
      !doc["occlusion_check_enable"].IsDefined() || !sources.IsDefined() || !sources.IsSequence()) {
    return "no record of settings or source files";
  }
  if (doc["voxel_leaf_size"].as<float>() != config.voxel_leaf_size)
    return "voxel_leaf_size changed";
  if (doc["angle_lut_step_deg"].as<float>() != config.angle_lut_step_deg) {
    return "angle_lut_step_deg changed";
  }
  if (doc["occlusion_check_enable"].as<bool>() != config.occlusion_check_enable) {
    return "occlusion_check_enable changed";
  }
  if (sources.size() == 0) return "no record of source files";
  if (!doc["other_part"].IsDefined() || !doc["other_hinge"].IsDefined()) {
    return "no record of the other part";
  }
  for (const auto& f : sources) {
    const std::string rel = f["path"].as<std::string>();
    const FileStamp st = StampOf(folder + "/" + rel);
    // A file taken out of the folder leaves the cache as its only copy.
    if (!st.ok) continue;
    if (st.size != f["size"].as<uint64_t>() || st.mtime_ns != f["mtime_ns"].as<int64_t>()) {
      return "source file " + rel + " changed";
    }
  }
  return {};
}

bool ToiletStatusPoints::LoadPrecomputedCache(const std::string& folder, const std::string& task) {
  const std::string dir = PrecompCacheDir(folder, task);
  if (!PathExists(dir + "/" + kScalarsName)) return false;
  LOG_INFO("cache: loading precomputed data from %s", dir.c_str());
  bool has_other_part = false;
  try {
    const YAML::Node doc = LoadYamlFile(dir + "/" + kScalarsName);
    if (!doc.IsMap()) throw YAML::Exception(YAML::Mark::null_mark(), "top level is not a mapping");
    const YAML::Node version = doc["version"];
    if (!version.IsDefined() || version.as<int>() != kCacheVersion) {
      return FailWarn("cache: version mismatch, rebuilding");
    }
    const YAML::Node name = doc["task_name"];
    if (!name.IsDefined() || name.as<std::string>() != task) {
      return FailWarn("cache: task_name mismatch, rebuilding");
    }
    const std::string stale = CacheStaleness(folder, doc);
    if (!stale.empty()) return FailWarn("cache: " + stale + ", rebuilding");
    ResetTemplateClouds();
    if (!ReadCachedScalars(doc)) return false;
    has_other_part = doc["other_part"].as<bool>();
  } catch (const std::exception& e) {
    LOG_WARN("cache: load scalars.yaml failed: %s", e.what());
    return false;
  }
  // A cut or empty file (a save lost to a power cut) is a cache miss.
  const auto read_cloud = [&](const char* file, CloudPtr& member) {
    const std::string path = dir + "/" + file;
    CloudPtr cloud(new Cloud);
    const cloud_io::PcdRead read = cloud_io::ReadPcdXyz(path, *cloud);
    if (!read.ok) {
      LOG_WARN("cache: load pcd %s failed: %s", path.c_str(), read.reason.c_str());
      return false;
    }
    member = cloud;
    return true;
  };
  for (const auto& c : kCachedClouds) {
    if (!read_cloud(c.file, this->*c.member)) return false;
  }
  if (has_other_part && !read_cloud(kOtherPartName, other_part)) return false;
  const AngleLutReadResult lut =
      ReadAngleLutFile(dir + "/" + kLutName, angle_lut, lut_step_deg, lut_start_deg);
  if (lut == AngleLutReadResult::kCannotOpen) {
    return FailWarn("cache: open angle_lut.bin failed");
  }
  if (lut != AngleLutReadResult::kOk)
    return FailWarn("cache: angle_lut.bin read error, rebuilding");
  // A range the set-up refuses is refused again by the rebuild, with its reason.
  if (!AngleRangeProblem(plane_constraint).empty()) {
    return FailWarn("cache: angle range refused, rebuilding");
  }
  ConfigureAlignerTarget();
  flat_tree->setInputCloud(flat_part);
  upright_tree->setInputCloud(upright_part);
  cur_tree->setInputCloud(cur_cloud);
  next_tree->setInputCloud(next_cloud);
  PrepareOtherPart(IsLidTaskName(task));
  MeasurePartTemplates();
  MeasureOtherPartSurface();
  WarnOnTemplateAngles(task);
  LOG_INFO("cache: loaded precomputed data OK (task=%s)", task.c_str());
  return true;
}

bool ToiletStatusPoints::ReadCachedScalars(const YAML::Node& doc) {
  cur_name = doc["cur_name"].as<std::string>();
  next_name = doc["next_name"].as<std::string>();
  flat_angle_rad = doc["flat_angle_rad"].as<float>();
  upright_angle_rad = doc["upright_angle_rad"].as<float>();
  if (!ReadVector3f(doc["hinge_axis_point"], hinge_axis_point) ||
      !ReadVector3f(doc["hinge_axis_n"], hinge_axis_n) ||
      !ReadVector3f(doc["axis_ref1"], axis_ref1) || !ReadVector3f(doc["axis_ref2"], axis_ref2)) {
    return false;
  }
  part_projected_area = doc["part_projected_area"].as<float>();
  if (!ReadVector3f(doc["handle_pt"], handle_pt)) return false;
  handle_pt_valid = doc["handle_pt_valid"].as<bool>();
  if (!ReadVector3f(doc["min_range"], min_range) || !ReadVector3f(doc["max_range"], max_range)) {
    return false;
  }
  mapping_loc_loaded = doc["mapping_loc_loaded"].as<bool>();
  if (!ReadIsometry3d(doc["map_T_footprint_mapping"], map_T_footprint_mapping) ||
      !ReadIsometry3d(doc["footprint_T_armbase"], footprint_T_armbase)) {
    return false;
  }
  if (!ReadPlaneConstraint(doc["plane_constraint"], plane_constraint) ||
      !ReadPlaneConstraint(doc["other_hinge"], other_hinge.pose_info)) {
    return false;
  }
  source_files_.clear();
  for (const auto& f : doc["source_files"]) source_files_.push_back(f["path"].as<std::string>());
  return true;
}

}  // namespace nuvexia::perception::toilet_status_points
