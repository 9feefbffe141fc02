// PCD files read without letting a damaged file harm the reader's process.
#pragma once

#include <cstddef>
#include <string>

#include <pcl/PCLPointCloud2.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

namespace nuvexia::perception::cloud_io {

// Outcome of reading one PCD file.
struct PcdRead {
  bool ok = false;
  std::string reason;       // why the file was refused, one line; empty when read
  std::size_t dropped = 0;  // points left out for a NaN or infinite coordinate
};

// Every read opens the path once and reads the whole file into memory; the
// checks and PCL's parsers work on those bytes, so a file renamed into place
// meanwhile is never read in part or in place of the one checked. Refused: a
// path that is missing or not a regular file, an empty file or one of more
// than 256 MiB, a header that PCL cannot read or that declares no fields, a
// header whose declared data could not fit in the file, and data shorter than
// the header declares (binary: fewer bytes; binary_compressed: size words
// that disagree with the header or the file; ascii: fewer complete lines of
// the declared values, the last one ended by a newline). On refusal the
// output is left as it was.

// The file as x, y, z points (fields "x", "y", "z" of 32-bit floats, refused
// otherwise). Points with a NaN or infinite coordinate are dropped; the cloud
// is then unorganised (height 1) and dense, with the file's sensor pose.
PcdRead ReadPcdXyz(const std::string& path, pcl::PointCloud<pcl::PointXYZ>& cloud);

// Every field as stored, non-finite values included: for tools that pass a
// file on unchanged.
PcdRead ReadPcdBlob(const std::string& path, pcl::PCLPointCloud2& blob);

}  // namespace nuvexia::perception::cloud_io
