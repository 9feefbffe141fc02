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

JpegScanWalk WalkJpegScans(const unsigned char* data, std::size_t size) {
  JpegScanWalk walk;
  bool in_scan_data = false;
  std::size_t at = 2;  // past SOI
  unsigned char code = 0;
  walk.cut_short = true;  // until the walk stops at EOI or at libjpeg's error
  while (NextMarker(data, size, at, code)) {
    if (in_scan_data && !EndsScanData(code)) continue;
    in_scan_data = false;
    if (code == kEoi || code == kSoi || (code < kSof0 && code != kTem && !RestartMarker(code))) {
      walk.cut_short = false;  // the end, or libjpeg's error (unknown marker)
      break;
    }
    if (code == kTem || RestartMarker(code)) continue;
    if (at + 2 > size) break;
    const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
    if (code == kSos) {
      ++walk.scans;
      in_scan_data = true;
    }
    at += std::max<std::size_t>(length, 2);
  }
  return walk;
}

std::optional<std::string> JpegDecodeCostRefusal(const unsigned char* data, std::size_t size) {
  const auto frame = ReadJpegFrame(data, size);
  if (!frame) return "JPEG markers refused by libjpeg";
  // Cameras do not write it, and its decoder spends on every block of every
  // scan whatever the data.
  if (frame->arithmetic) return "arithmetic-coded JPEG";
  const JpegScanWalk walk = WalkJpegScans(data, size);
  if (walk.scans > kMaxJpegScans) {
    return "JPEG of " + std::to_string(walk.scans) + " scans, at most " +
           std::to_string(kMaxJpegScans);
  }
  if (walk.cut_short) return "JPEG cut short: its data ends before its end marker";
  return std::nullopt;
}

}  // namespace nuvexia::perception
