// The header read the way PCL's header reader reads it (line by line, the
// first word matched by its start, on past the DATA line up to the first line
// it does not know), only far enough to bound what that reader will allocate.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pcd_guard.h"

namespace nuvexia::perception::cloud_io {

namespace {

// No encoding stores more point data per byte of file: binary stores one,
// ascii at most four (a value of at most 8 bytes written as "0 "), and LZF,
// the densest, about ninety (264 bytes from a 3-byte back reference).
constexpr std::uint64_t kAsciiDataPerByte = 4;
constexpr std::uint64_t kMaxDataPerByte = 128;
// A real header is a few hundred bytes; comments may add some. PCL's reader
// parses every header line into words, so their length is bounded.
constexpr std::size_t kMaxHeaderBytes = 1 << 16;
// Per value of COUNT, and per point: far above any real cloud, and within the
// int arithmetic of PCL's header reader.
constexpr std::uint64_t kMaxHeaderNumber = 1u << 20;
constexpr std::uint64_t kMaxPointStep = 1u << 24;

bool StartsWith(std::string_view word, std::string_view prefix) {
  return word.substr(0, prefix.size()) == prefix;
}

// The line's words as PCL's reader splits them (blanks, tabs, carriage
// returns).
std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  constexpr std::string_view kBlanks = "\t\r ";
  std::size_t at = line.find_first_not_of(kBlanks);
  while (at != std::string_view::npos) {
    const std::size_t end = std::min(line.find_first_of(kBlanks, at), line.size());
    words.push_back(line.substr(at, end - at));
    at = line.find_first_not_of(kBlanks, end);
  }
  return words;
}

// The first word as PCL's reader takes it to tell the line's kind (a stream
// extraction: any white space ends it).
std::string_view KindWord(std::string_view line) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t at = line.find_first_not_of(kSpace);
  if (at == std::string_view::npos) return {};
  return line.substr(at, line.find_first_of(kSpace, at) - at);
}

bool IsHeaderLine(std::string_view kind) {
  for (const char* key : {"#", "VERSION", "FIELDS", "COLUMNS", "SIZE", "TYPE", "COUNT", "WIDTH",
                          "HEIGHT", "VIEWPOINT", "POINTS", "DATA"}) {
    if (StartsWith(kind, key)) return true;
  }
  return false;
}

// The words after the first as plain counts; false when one is something else.
bool ReadCounts(const std::vector<std::string_view>& words, std::vector<std::uint64_t>& out,
                std::uint64_t max) {
  out.clear();
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view w = words[i];
    if (w.empty() || w.size() > 12 || w.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    out.push_back(std::stoull(std::string(w)));
    if (out.back() > max) return false;
  }
  return true;
}

// What the lines so far declare, as PCL's reader tracks it.
struct Declared {
  std::vector<std::uint64_t> sizes;
  std::uint64_t fields = 0;
  std::uint64_t values = 0;  // per point
  std::uint64_t point_step = 0;
  std::uint64_t most_points = 0;  // of the POINTS line that declared the most data
  std::uint64_t most_data = 0;    // the most data a POINTS line declared, in bytes
  bool data_line = false;
  int data_type = 0;           // as PCL's reader sets it: a later ascii line keeps a binary type
  std::uint64_t data_idx = 0;  // just after the last DATA line
};

// PCL's reader knows values of 1, 2, 4 and 8 bytes; with these a value takes
// at least a quarter of the bytes it is written with in ascii.
bool IsValueSize(std::uint64_t size) { return size == 1 || size == 2 || size == 4 || size == 8; }

std::string ScanFieldSizes(const std::vector<std::string_view>& words, bool size, Declared& d) {
  std::vector<std::uint64_t> n;
  const bool readable =
      ReadCounts(words, n, kMaxHeaderNumber) && n.size() == d.fields &&
      (size ? std::all_of(n.begin(), n.end(), IsValueSize) : d.sizes.size() == n.size());
  if (!readable) {
    return std::string("header's ") + (size ? "SIZE" : "COUNT") + " line is not readable";
  }
  if (size) d.sizes = n;
  d.point_step = 0;
  if (!size) d.values = 0;
  for (std::size_t i = 0; i < n.size(); ++i) {
    d.point_step += size ? n[i] : n[i] * d.sizes[i];
    if (!size) d.values += n[i];
  }
  return d.point_step > kMaxPointStep ? "header's fields are too large" : "";
}

std::string ScanPoints(const std::vector<std::string_view>& words, std::uint64_t file_size,
                       Declared& d) {
  std::vector<std::uint64_t> n;
  if (!ReadCounts(words, n, UINT64_MAX / 2) || n.size() != 1) {
    return "header's POINTS line is not readable";
  }
  // PCL's reader refuses POINTS before the fields; it allocates nothing then.
  if (d.point_step == 0) return "";
  if (n[0] > kMaxDataPerByte * file_size / d.point_step) {
    return "header declares " + std::to_string(n[0]) + " points, more than the file can hold";
  }
  if (n[0] * d.point_step > d.most_data) {
    d.most_data = n[0] * d.point_step;
    d.most_points = n[0];
  }
  return "";
}

std::string ScanData(const std::vector<std::string_view>& words, bool whole, std::uint64_t line_end,
                     Declared& d) {
  // PCL's reader takes the data's offset after this line: it must be ended.
  if (!whole) return "no complete header (no DATA line)";
  const std::string_view kind = words.size() > 1 ? words[1] : std::string_view();
  if (kind != "ascii" && kind != "binary" && kind != "binary_compressed") {
    return "header's DATA line names no known encoding";
  }
  d.data_line = true;
  d.data_idx = line_end + 1;
  if (kind != "ascii") d.data_type = kind == "binary" ? 1 : 2;
  return "";
}

// One header line; the reason when the header must be refused.
std::string ScanLine(std::string_view kind, std::string_view line, bool whole,
                     std::uint64_t line_end, std::uint64_t file_size, Declared& d) {
  const std::vector<std::string_view> words = SplitWords(line);
  if (StartsWith(kind, "FIELDS") || StartsWith(kind, "COLUMNS")) {
    d.fields = words.size() - 1;
    d.values = d.fields;
    d.point_step = 4 * d.fields;
    return d.point_step > kMaxPointStep ? "header's fields are too large" : "";
  }
  const bool size = StartsWith(kind, "SIZE");
  if (size || StartsWith(kind, "COUNT")) return ScanFieldSizes(words, size, d);
  if (StartsWith(kind, "POINTS")) return ScanPoints(words, file_size, d);
  if (StartsWith(kind, "DATA")) return ScanData(words, whole, line_end, d);
  return "";  // comments and lines that allocate nothing
}

// Data that cannot be in the file, refused before PCL's header reader
// allocates it, with the reason its data check gives. The ascii check reads
// every line, so it runs here only on data beyond what the file can hold.
std::string CheckDeclaredData(std::string_view bytes, const Declared& d) {
  const std::uint64_t available = bytes.size() - d.data_idx;
  if (d.data_type == 1) return CheckBinaryData(bytes, d.data_idx, d.most_data);
  if (d.data_type == 2) return CheckCompressedData(bytes, d.data_idx, d.most_data);
  if (d.data_type == 0 && d.most_data > kAsciiDataPerByte * available) {
    const std::string error = CheckAsciiData(bytes, d.data_idx, d.most_points, d.values);
    if (!error.empty()) return error;
    return "header declares " + std::to_string(d.most_points) +
           " points, more than the file can hold";
  }
  return "";
}

}  // namespace

std::string ScanPcdHeader(std::string_view bytes) {
  Declared declared;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t newline = bytes.find('\n', at);
    const bool whole = newline != std::string_view::npos;
    const std::size_t end = whole ? newline : bytes.size();
    const std::string_view line = bytes.substr(at, end - at);
    at = whole ? end + 1 : bytes.size();
    if (line.empty()) continue;
    const std::string_view kind = KindWord(line);
    if (!IsHeaderLine(kind)) break;  // PCL's reader ends the header here
    // A header cut before its DATA line; PCL's reader still takes the line.
    if (!whole && !declared.data_line) break;
    if (end > kMaxHeaderBytes) {
      return "header longer than " + std::to_string(kMaxHeaderBytes) + " bytes";
    }
    const std::string error = ScanLine(kind, line, whole, end, bytes.size(), declared);
    if (!error.empty()) return error;
  }
  if (!declared.data_line) return "no complete header (no DATA line)";
  return CheckDeclaredData(bytes, declared);
}

}  // namespace nuvexia::perception::cloud_io
