#include "cloud_io/pcd_file.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#include <pcl/common/point_tests.h>
#include <pcl/conversions.h>
#include <pcl/io/pcd_io.h>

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

// PCL's reader on a file that passed the checks.
std::string ReadChecked(const std::string& path, pcl::PCLPointCloud2& blob, Eigen::Vector4f& origin,
                        Eigen::Quaternionf& orientation) {
  try {
    pcl::PCDReader reader;
    int version = 0;
    if (reader.read(path, blob, origin, orientation, version) == 0) return "";
    return "PCL's reader refused the data";
  } catch (const std::exception& e) {
    return std::string("PCL's reader failed: ") + e.what();
  }
}

}  // namespace

PcdRead ReadPcdXyz(const std::string& path, pcl::PointCloud<pcl::PointXYZ>& cloud) {
  PcdLayout layout;
  std::string error = CheckPcdFile(path, layout);
  if (error.empty()) error = CheckXyzFields(layout.header);
  pcl::PCLPointCloud2 blob;
  Eigen::Vector4f origin = Eigen::Vector4f::Zero();
  Eigen::Quaternionf orientation = Eigen::Quaternionf::Identity();
  if (error.empty()) error = ReadChecked(path, blob, origin, orientation);
  if (!error.empty()) return Refused(error);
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
  read.sensor_origin_ = origin;
  read.sensor_orientation_ = orientation;
  cloud = std::move(read);
  return r;
}

PcdRead ReadPcdBlob(const std::string& path, pcl::PCLPointCloud2& blob) {
  PcdLayout layout;
  std::string error = CheckPcdFile(path, layout);
  pcl::PCLPointCloud2 read;
  Eigen::Vector4f origin;
  Eigen::Quaternionf orientation;
  if (error.empty()) error = ReadChecked(path, read, origin, orientation);
  if (!error.empty()) return Refused(error);
  blob = std::move(read);
  PcdRead r;
  r.ok = true;
  return r;
}

}  // namespace nuvexia::perception::cloud_io
