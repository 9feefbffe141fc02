// Checks that PCL's PCD reader can read a file whole before it touches the
// file's data: the reader trusts the header and crashes, hangs or allocates
// without bound on files that are empty, cut or lie about their size.
#pragma once

#include <cstdint>
#include <string>

#include <pcl/PCLPointCloud2.h>

namespace nuvexia::perception::cloud_io {

// The file as PCL's header reader sees it.
struct PcdLayout {
  pcl::PCLPointCloud2 header;  // fields, width, height, steps (data left empty)
  int data_type = 0;           // 0 ascii, 1 binary, 2 binary_compressed
  unsigned int data_idx = 0;   // offset of the data section
  std::uintmax_t file_size = 0;
};

// Empty when the file passes every check of ReadPcdXyz's contract; the
// reason otherwise.
std::string CheckPcdFile(const std::string& path, PcdLayout& layout);

// The first pass over the header text, before PCL's header reader (which
// allocates the declared data at once, and throws out of itself on a DATA
// line without its type): empty when the header ends in a known DATA line and
// declares no more data than a file of `file_size` bytes can hold.
std::string ScanPcdHeader(const std::string& path, std::uintmax_t file_size);

}  // namespace nuvexia::perception::cloud_io
