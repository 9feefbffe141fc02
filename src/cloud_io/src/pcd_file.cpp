#include "cloud_io/pcd_file.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <pcl/common/point_tests.h>
#include <pcl/conversions.h>

#include "file_bytes.h"
#include "pcd_guard.h"

namespace nuvexia::perception::cloud_io {

namespace {

PcdRead Refused(std::string reason) {
  PcdRead r;
  r.reason = std::move(reason);
  return r;
}

// The x, y, z fields a PointXYZ takes over; PCL leaves points at zero for
// fields it cannot match.
std::string CheckXyzFields(const pcl::PCLPointCloud2& header) {
  for (const char* name : {"x", "y", "z"}) {
    bool found = false;
    for (const auto& f : header.fields) {
      found =
          found || (f.name == name && f.datatype == pcl::PCLPointField::FLOAT32 && f.count == 1);
    }
    if (!found) return std::string("no 32-bit float field ") + name;
  }
  return "";
}

// The largest file read: a compartment's map cloud, the largest the node
// reads, holds a few million points (about 40 MB of binary x, y, z), and
// 256 MiB holds 22 M points in binary or about 9 M in ascii. The whole file
// is held in memory while PCL parses it.
constexpr std::uint64_t kMaxCloudFileBytes = std::uint64_t{256} << 20;

// The file read once, checked and parsed from memory into `layout`; the
// fields are checked by `check_fields` before the parse. Empty when read.
template <typename CheckFields>
std::string LoadPcd(const std::string& path, PcdLayout& layout, CheckFields check_fields) {
  const FileBytes file = ReadFileOnce(path, kMaxCloudFileBytes);
  std::string error = file.error;
  if (error.empty()) error = CheckPcdBytes(file.bytes, layout);
  if (error.empty()) error = check_fields(layout.header);
  if (error.empty()) error = ParseCheckedPcd(file.bytes, layout);
  return error;
}

}  // namespace

PcdRead ReadPcdXyz(const std::string& path, pcl::PointCloud<pcl::PointXYZ>& cloud) {
  PcdLayout layout;
  const std::string error = LoadPcd(path, layout, CheckXyzFields);
  if (!error.empty()) return Refused(error);
  const pcl::PCLPointCloud2& blob = layout.header;
  pcl::PointCloud<pcl::PointXYZ> read;
  // PCL's conversion takes a reference to the first point, which a cloud of
  // none lacks.
  if (!blob.data.empty()) pcl::fromPCLPointCloud2(blob, read);
  auto& points = read.points;
  const auto finite_end = std::remove_if(points.begin(), points.end(),
                                         [](const pcl::PointXYZ& p) { return !pcl::isFinite(p); });
  PcdRead r;
  r.ok = true;
  r.dropped = static_cast<std::size_t>(points.end() - finite_end);
  points.erase(finite_end, points.end());
  read.width = static_cast<std::uint32_t>(points.size());
  read.height = 1;
  read.is_dense = true;
  read.sensor_origin_ = layout.origin;
  read.sensor_orientation_ = layout.orientation;
  cloud = std::move(read);
  return r;
}

PcdRead ReadPcdBlob(const std::string& path, pcl::PCLPointCloud2& blob) {
  PcdLayout layout;
  const std::string error =
      LoadPcd(path, layout, [](const pcl::PCLPointCloud2&) { return std::string(); });
  if (!error.empty()) return Refused(error);
  blob = std::move(layout.header);
  PcdRead r;
  r.ok = true;
  return r;
}

}  // namespace nuvexia::perception::cloud_io
