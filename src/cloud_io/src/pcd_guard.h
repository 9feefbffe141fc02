// Checks that PCL's PCD reader can read a file whole before it touches the
// file's data: the reader trusts the header and crashes or allocates without
// bound on files that are cut or lie about their size. The checks and the
// parse work on the file's bytes read once into memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <Eigen/Geometry>
#include <pcl/PCLPointCloud2.h>

namespace nuvexia::perception::cloud_io {

// The file as PCL's header reader sees it.
struct PcdLayout {
  pcl::PCLPointCloud2 header;  // fields, width, height, steps; data sized, not filled
  int data_type = 0;           // 0 ascii, 1 binary, 2 binary_compressed
  unsigned int data_idx = 0;   // offset of the data section
  int version = 0;
  Eigen::Vector4f origin = Eigen::Vector4f::Zero();
  Eigen::Quaternionf orientation = Eigen::Quaternionf::Identity();
};

// Empty when the file's bytes pass every check of ReadPcdXyz's contract; the
// reason otherwise.
std::string CheckPcdBytes(std::string_view bytes, PcdLayout& layout);

// PCL's reader on the data of bytes that passed CheckPcdBytes, into
// `layout.header`; empty when read.
std::string ParseCheckedPcd(std::string_view bytes, PcdLayout& layout);

// The first pass over the header text, before PCL's header reader (which
// allocates the declared data at once, and throws out of itself on a DATA
// line without its type): empty when the header holds a known DATA line and
// declares no more data than the file can hold in that encoding.
std::string ScanPcdHeader(std::string_view bytes);

}  // namespace nuvexia::perception::cloud_io
