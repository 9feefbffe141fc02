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

// The data section at `data_idx` holds the declared data: `data_bytes` of
// binary data; compressed data whose size words fit the file and unpack to
// `data_bytes`; `points` complete ascii lines of `values` values. Empty when
// it does; the reason otherwise.
std::string CheckBinaryData(std::string_view bytes, std::uint64_t data_idx,
                            std::uint64_t data_bytes);
// binary_compressed data starts with two 32-bit words, the compressed and the
// unpacked size, in the byte order of the machine that wrote them (PCL reads
// them in its own).
std::string CheckCompressedData(std::string_view bytes, std::uint64_t data_idx,
                                std::uint64_t data_bytes);
std::string CheckAsciiData(std::string_view bytes, std::uint64_t data_idx, std::uint64_t points,
                           std::uint64_t values);

// The first pass over the header text, before PCL's header reader (which
// allocates the declared data at once, and throws out of itself on a DATA
// line without its type): empty when the header holds a known DATA line and
// declares no more data than the file can hold in that encoding. Binary and
// ascii data beyond what the file can hold are refused with the reason their
// data check gives.
std::string ScanPcdHeader(std::string_view bytes);

}  // namespace nuvexia::perception::cloud_io
