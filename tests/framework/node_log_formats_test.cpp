// Every log format of the node's own sources, filled with ordinary values,
// passes the log masker unchanged: the masker hides credentials and nothing
// else. The formats are read from the sources, so a new line is covered as
// soon as it is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "utils/credential_mask.h"

namespace {

namespace fs = std::filesystem;

struct Format {
  std::string where;  // file:line
  std::string text;
  bool brace;  // LOG_*_FMT
};

// The C string literal at `i` (adjacent literals and the <cinttypes> macros
// between them joined), unescaped; false when the argument is no literal.
bool ReadLiterals(const std::string& source, std::size_t i, std::string& out) {
  bool any = false;
  while (i < source.size()) {
    while (i < source.size() && std::isspace(static_cast<unsigned char>(source[i]))) ++i;
    if (source.compare(i, 3, "PRI") == 0) {  // "count=%" PRIu64
      std::size_t end = i;
      while (end < source.size() && std::isalnum(static_cast<unsigned char>(source[end]))) ++end;
      out += "l" + source.substr(end - 3, 1);
      i = end;
      continue;
    }
    if (i >= source.size() || source[i] != '"') break;
    any = true;
    for (++i; i < source.size() && source[i] != '"'; ++i) {
      if (source[i] != '\\') {
        out += source[i];
        continue;
      }
      const char e = source[++i];
      out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
    }
    ++i;
  }
  return any;
}

std::vector<Format> NodeFormats() {
  std::vector<Format> formats;
  const std::regex call(R"(LOG_(DEBUG|INFO|WARN|ERROR)(_FMT)?\s*\()");
  for (const char* root : {"src", "common", "platform"}) {
    for (const auto& entry :
         fs::recursive_directory_iterator(fs::path(PERCEPTION_SOURCE_DIR) / root)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h" && ext != ".hpp") continue;
      std::ifstream in(entry.path());
      std::stringstream buffer;
      buffer << in.rdbuf();
      const std::string source = buffer.str();
      for (auto it = std::sregex_iterator(source.begin(), source.end(), call);
           it != std::sregex_iterator(); ++it) {
        Format format;
        const std::size_t at = static_cast<std::size_t>(it->position());
        if (!ReadLiterals(source, at + it->length(), format.text)) continue;  // the macros
        format.brace = (*it)[2].matched;
        format.where = entry.path().filename().string() + ":" +
                       std::to_string(1 + std::count(source.begin(), source.begin() + at, '\n'));
        formats.push_back(format);
      }
    }
  }
  return formats;
}

// Values the node's lines carry, none a credential: names, topics, paths,
// times, addresses, hosts, JSON, locators, library error texts.
const std::vector<std::string>& OrdinaryValues() {
  static const std::vector<std::string> values = {
      "camera_link",
      "/cam/color/image_raw",
      "open_lid",
      "/tmp/quorvane_arm_perception/toilet_info/compartment_7/view.png",
      "alice@example.com",
      "[12:30:45] task started by alice@example.com",
      "2024-05-01T12:30:45Z",
      "fe80::1",
      "00:1A:2B:3C:4D:5E",
      "http://10.0.0.7:8080/loc",
      "http://10.0.0.7:8080: Connection refused",
      "key_frame_id",
      "{\"time\":\"12:30:45\",\"to\":\"ops@example.com\"}",
      "UDPv4:[127.0.0.1]:7412",
      "yaml-cpp: error at line 3, column 5: illegal map value",
      "bad file: '/data/auth/params.yaml'",
  };
  return values;
}

// `format` with every conversion filled: strings by `value`, numbers by
// ordinary numbers in the conversion's own spelling.
std::string Filled(const Format& format, const std::string& value) {
  const std::string& f = format.text;
  std::string out;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (format.brace && f[i] == '{') {
      const std::size_t close = f.find('}', i);
      if (f.compare(i, 2, "{{") == 0 || close == std::string::npos) {
        out += '{';
        i += f.compare(i, 2, "{{") == 0 ? 1 : 0;
        continue;
      }
      out += f.find('f', i) < close ? "0.5" : value;
      i = close;
      continue;
    }
    if (format.brace || f[i] != '%') {
      out += f[i];
      continue;
    }
    std::size_t end = i + 1;
    while (end < f.size() &&
           std::string("-+ #0123456789.*hlzjt").find(f[end]) != std::string::npos) {
      ++end;
    }
    if (end == f.size()) break;
    const std::string spec = f.substr(i, end - i + 1);
    char buffer[64];
    switch (f[end]) {
      case '%':
        out += '%';
        break;
      case 's':
        out += value;
        break;
      case 'c':
        out += 'a';
        break;
      case 'p':
        out += "0x55d0c0ffee00";
        break;
      case 'f':
      case 'g':
      case 'e':
        std::snprintf(buffer, sizeof(buffer),
                      spec.find('*') == std::string::npos ? spec.c_str() : "%f", 12.5);
        out += buffer;
        break;
      default:
        out += "12";
    }
    i = end;
  }
  return out;
}

TEST(NodeLogFormats, OrdinaryValuesPassTheMaskerUnchanged) {
  const std::vector<Format> formats = NodeFormats();
  ASSERT_GT(formats.size(), 400u);  // the sources were found
  for (const Format& format : formats) {
    for (const std::string& value : OrdinaryValues()) {
      const std::string line = Filled(format, value);
      EXPECT_EQ(nuvexia::perception::utils::MaskCredentials(line), line) << format.where;
    }
  }
}

}  // namespace
