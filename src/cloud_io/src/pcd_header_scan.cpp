// The header read the way PCL's header reader reads it (line by line, the
// first word matched by its start, up to the DATA line), only far enough to
// bound what that reader will allocate.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pcd_guard.h"

namespace nuvexia::perception::cloud_io {

namespace {

// No encoding stores more point data per byte of file: binary stores one,
// ascii at most eight (a 64-bit value written as "0 "), and LZF, the densest,
// about ninety.
constexpr std::uint64_t kMaxDataPerFileByte = 128;
// A real header is a few hundred bytes; comments may add some.
constexpr std::size_t kMaxHeaderBytes = 1 << 16;
// Per value of SIZE or COUNT, and per point: far above any real cloud, and
// within the int arithmetic of PCL's header reader.
constexpr std::uint64_t kMaxHeaderNumber = 1u << 20;
constexpr std::uint64_t kMaxPointStep = 1u << 24;

bool StartsWith(const std::string& word, const char* prefix) { return word.rfind(prefix, 0) == 0; }

// The words after the first as plain counts; false when one is something else.
bool ReadCounts(std::istringstream& words, std::vector<std::uint64_t>& out, std::uint64_t max) {
  out.clear();
  std::string w;
  while (words >> w) {
    if (w.size() > 12 || w.find_first_not_of("0123456789") != std::string::npos) return false;
    out.push_back(std::stoull(w));
    if (out.back() > max) return false;
  }
  return true;
}

// What the lines so far declare, as PCL's reader tracks it.
struct Declared {
  std::vector<std::uint64_t> sizes;
  std::uint64_t fields = 0;
  std::uint64_t point_step = 0;
  std::string data_kind;
};

// One header line; false with `error` set when the header must be refused,
// false with `error` empty when PCL's reader would stop reading it here.
bool ScanLine(const std::string& line, std::uint64_t data_limit, Declared& d, std::string& error) {
  std::istringstream words(line);
  std::string first;
  words >> first;
  std::vector<std::uint64_t> n;
  if (StartsWith(first, "#") || StartsWith(first, "VERSION") || StartsWith(first, "TYPE") ||
      StartsWith(first, "WIDTH") || StartsWith(first, "HEIGHT") || StartsWith(first, "VIEWPOINT")) {
    return true;
  }
  if (StartsWith(first, "FIELDS") || StartsWith(first, "COLUMNS")) {
    std::string w;
    d.fields = 0;
    while (words >> w) ++d.fields;
    d.point_step = 4 * d.fields;
    if (d.point_step > kMaxPointStep) {
      error = "header's fields are too large";
      return false;
    }
    return true;
  }
  const bool size = StartsWith(first, "SIZE");
  if (size || StartsWith(first, "COUNT")) {
    if (!ReadCounts(words, n, kMaxHeaderNumber) || n.size() != d.fields ||
        (!size && d.sizes.size() != n.size())) {
      error = std::string("header's ") + (size ? "SIZE" : "COUNT") + " line is not readable";
      return false;
    }
    if (size) d.sizes = n;
    d.point_step = 0;
    for (size_t i = 0; i < n.size(); ++i) d.point_step += size ? n[i] : n[i] * d.sizes[i];
    if (d.point_step > kMaxPointStep) {
      error = "header's fields are too large";
      return false;
    }
    return true;
  }
  if (StartsWith(first, "POINTS")) {
    if (!ReadCounts(words, n, UINT64_MAX / 2) || n.size() != 1) {
      error = "header's POINTS line is not readable";
      return false;
    }
    if (d.point_step != 0 && n[0] > data_limit / d.point_step) {
      error = "header declares " + std::to_string(n[0]) + " points, more than the file can hold";
      return false;
    }
    return true;
  }
  if (StartsWith(first, "DATA")) {
    words >> d.data_kind;
    if (d.data_kind != "ascii" && d.data_kind != "binary" && d.data_kind != "binary_compressed") {
      error = "header's DATA line names no known encoding";
    }
    return false;
  }
  return false;  // PCL's reader ends the header at an unknown line
}

}  // namespace

std::string ScanPcdHeader(const std::string& path, std::uintmax_t file_size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open the file";
  std::string text(std::min<std::uintmax_t>(file_size, kMaxHeaderBytes), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  const std::uint64_t data_limit = kMaxDataPerFileByte * file_size;
  Declared declared;
  std::istringstream lines(text);
  std::string line;
  std::string error;
  // A line cut by the end of the text is not taken: the DATA line must be whole.
  while (std::getline(lines, line) && !lines.eof()) {
    if (line.empty()) continue;
    if (!ScanLine(line, data_limit, declared, error)) break;
  }
  if (!error.empty()) return error;
  if (declared.data_kind.empty()) return "no complete header (no DATA line)";
  return "";
}

}  // namespace nuvexia::perception::cloud_io
