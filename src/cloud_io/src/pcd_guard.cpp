#include "pcd_guard.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <pcl/common/io.h>
#include <pcl/io/pcd_io.h>

#include "memory_stream.h"

namespace nuvexia::perception::cloud_io {

namespace {

// LZF turns a 3-byte back reference into at most 264 bytes, and nothing
// shorter into more.
constexpr std::uint64_t kMaxUnpackedPerByte = 88;

// The header's numbers agree with each other, so that PCL's reader and its
// conversions stay inside the data they allocate.
std::string CheckHeaderLayout(const pcl::PCLPointCloud2& h) {
  if (h.fields.empty()) return "header declares no fields";
  for (const auto& f : h.fields) {
    const std::uint64_t end =
        std::uint64_t{f.offset} + std::uint64_t{f.count} * pcl::getFieldSize(f.datatype);
    if (end > h.point_step) return "header's field " + f.name + " does not fit its point";
  }
  const std::uint64_t points = std::uint64_t{h.width} * h.height;
  if (h.data.size() != points * h.point_step) return "header declares its points before its fields";
  if (h.height > 1 && h.row_step != std::uint64_t{h.point_step} * h.width) {
    return "header declares its width before its fields";
  }
  return "";
}

// Bytes of the file from the data section on.
std::uint64_t DataAvailable(std::string_view bytes, std::uint64_t data_idx) {
  return bytes.size() > data_idx ? bytes.size() - data_idx : 0;
}

// Values of one ascii line, split as PCL's reader splits them (at blanks,
// tabs and carriage returns).
std::size_t CountValues(std::string_view line) {
  std::size_t n = 0;
  bool in_value = false;
  for (const char c : line) {
    const bool blank = c == ' ' || c == '\t' || c == '\r';
    if (!blank && !in_value) ++n;
    in_value = !blank;
  }
  return n;
}

}  // namespace

std::string CheckBinaryData(std::string_view bytes, std::uint64_t data_idx,
                            std::uint64_t data_bytes) {
  const std::uint64_t available = DataAvailable(bytes, data_idx);
  if (available >= data_bytes) return "";
  return "binary data cut: " + std::to_string(available) + " of " + std::to_string(data_bytes) +
         " bytes";
}

std::string CheckCompressedData(std::string_view bytes, std::uint64_t data_idx,
                                std::uint64_t data_bytes) {
  const std::uint64_t available = DataAvailable(bytes, data_idx);
  if (available < 8) return "compressed data cut before its size words";
  std::uint32_t packed = 0;
  std::uint32_t unpacked = 0;
  std::memcpy(&packed, bytes.data() + data_idx, 4);
  std::memcpy(&unpacked, bytes.data() + data_idx + 4, 4);
  if (packed > available - 8) {
    return "compressed data cut: " + std::to_string(available - 8) + " of " +
           std::to_string(packed) + " bytes";
  }
  if (unpacked != data_bytes) {
    return "compressed data unpacks to " + std::to_string(unpacked) + " bytes, the header to " +
           std::to_string(data_bytes);
  }
  if ((packed == 0) != (unpacked == 0)) return "compressed data is empty";
  // PCL allocates the unpacked size twice before it unpacks anything.
  if (unpacked > kMaxUnpackedPerByte * std::uint64_t{packed}) {
    return "compressed data of " + std::to_string(packed) + " bytes cannot unpack to " +
           std::to_string(unpacked);
  }
  return "";
}

// PCL reads ascii data one line per point, skips empty lines, and takes a
// line with too few values, or a cut one, as a point all the same.
std::string CheckAsciiData(std::string_view bytes, std::uint64_t data_idx, std::uint64_t points,
                           std::uint64_t values) {
  std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(data_idx, bytes.size()));
  std::uint64_t whole = 0;
  while (whole < points && at < bytes.size()) {
    const std::size_t newline = bytes.find('\n', at);
    const std::size_t end = newline == std::string_view::npos ? bytes.size() : newline;
    const std::string_view line = bytes.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    // A cut inside the last number leaves a shorter number: only a newline
    // tells that the line is whole.
    if (newline == std::string_view::npos) {
      return "ascii data cut inside point " + std::to_string(whole + 1);
    }
    const std::size_t n = CountValues(line);
    if (n != values) {
      return "ascii point " + std::to_string(whole + 1) + " holds " + std::to_string(n) +
             " values, the header declares " + std::to_string(values);
    }
    ++whole;
  }
  if (whole == points) return "";
  return "ascii data cut: " + std::to_string(whole) + " of " + std::to_string(points) + " points";
}

std::string CheckPcdBytes(std::string_view bytes, PcdLayout& layout) {
  std::string error = ScanPcdHeader(bytes);
  if (!error.empty()) return error;
  try {
    MemoryStream in(bytes);
    pcl::PCDReader reader;
    if (reader.readHeader(in, layout.header, layout.origin, layout.orientation, layout.version,
                          layout.data_type, layout.data_idx) != 0) {
      return "header not readable by PCL";
    }
  } catch (const std::exception& e) {
    return std::string("header not readable by PCL: ") + e.what();
  }
  error = CheckHeaderLayout(layout.header);
  if (!error.empty()) return error;
  const std::uint64_t data_bytes = layout.header.data.size();
  const std::uint64_t points = std::uint64_t{layout.header.width} * layout.header.height;
  std::uint64_t values = 0;
  for (const auto& f : layout.header.fields) values += f.count;
  switch (layout.data_type) {
    case 0:
      return CheckAsciiData(bytes, layout.data_idx, points, values);
    case 1:
      return CheckBinaryData(bytes, layout.data_idx, data_bytes);
    default:
      return CheckCompressedData(bytes, layout.data_idx, data_bytes);
  }
}

std::string ParseCheckedPcd(std::string_view bytes, PcdLayout& layout) {
  try {
    pcl::PCDReader reader;
    int result = 0;
    if (layout.data_type == 0) {
      MemoryStream in(bytes);
      in.seekg(layout.data_idx);
      result = reader.readBodyASCII(in, layout.header, layout.version);
    } else {
      result =
          reader.readBodyBinary(reinterpret_cast<const unsigned char*>(bytes.data()), layout.header,
                                layout.version, layout.data_type == 2, layout.data_idx);
    }
    return result == 0 ? "" : "PCL's reader refused the data";
  } catch (const std::exception& e) {
    return std::string("PCL's reader failed: ") + e.what();
  }
}

}  // namespace nuvexia::perception::cloud_io
