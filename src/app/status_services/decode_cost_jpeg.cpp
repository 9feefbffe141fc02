#include <algorithm>

#include "decode_cost.h"

namespace nuvexia::perception {
namespace {

constexpr unsigned char kSof0 = 0xC0;
constexpr unsigned char kSoi = 0xD8;
constexpr unsigned char kEoi = 0xD9;
constexpr unsigned char kSos = 0xDA;
constexpr unsigned char kTem = 0x01;

bool RestartMarker(unsigned char code) { return code >= 0xD0 && code <= 0xD7; }

// The next marker code as libjpeg's marker reader finds it: bytes other than
// FF skipped, fill FFs skipped, FF 00 (a stuffed zero of entropy-coded data)
// skipped. `at` ends past the code; false at the end of the data.
bool NextMarker(const unsigned char* data, std::size_t size, std::size_t& at, unsigned char& code) {
  while (at < size) {
    if (data[at++] != 0xFF) continue;
    while (at < size && data[at] == 0xFF) ++at;
    if (at >= size) return false;
    code = data[at++];
    if (code != 0) return true;
  }
  return false;
}

// Inside a scan's entropy-coded data libjpeg stops only at a marker it reads
// as a segment: restart markers belong to the scan, and at a restart it
// resynchronises past any marker below SOF0 byte by byte (TEM and the
// reserved codes carry no length for it). Outside entropy-coded data such a
// reserved code is libjpeg's fatal error.
bool EndsScanData(unsigned char code) { return code >= kSof0 && !RestartMarker(code); }

}  // namespace

int CountJpegScans(const unsigned char* data, std::size_t size) {
  int scans = 0;
  bool in_scan_data = false;
  std::size_t at = 2;  // past SOI
  unsigned char code = 0;
  while (NextMarker(data, size, at, code)) {
    if (in_scan_data && !EndsScanData(code)) continue;
    in_scan_data = false;
    if (code == kEoi || code == kSoi) break;  // the end, or libjpeg's error
    if (code == kTem || RestartMarker(code)) continue;
    if (code < kSof0) break;  // libjpeg's unknown marker error
    if (at + 2 > size) break;
    const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
    if (code == kSos) {
      ++scans;
      in_scan_data = true;
    }
    at += std::max<std::size_t>(length, 2);
  }
  return scans;
}

std::optional<std::string> JpegDecodeCostRefusal(const unsigned char* data, std::size_t size) {
  const auto frame = ReadJpegFrame(data, size);
  if (!frame) return "JPEG markers refused by libjpeg";
  // Cameras do not write it, and its decoder spends on every block of every
  // scan whatever the data.
  if (frame->arithmetic) return "arithmetic-coded JPEG";
  const int scans = CountJpegScans(data, size);
  if (scans > kMaxJpegScans) {
    return "JPEG of " + std::to_string(scans) + " scans, at most " + std::to_string(kMaxJpegScans);
  }
  return std::nullopt;
}

}  // namespace nuvexia::perception
