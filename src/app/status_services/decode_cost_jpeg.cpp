#include <algorithm>

#include "decode_cost.h"

namespace nuvexia::perception {
namespace {

constexpr unsigned char kSoi = 0xD8;
constexpr unsigned char kEoi = 0xD9;
constexpr unsigned char kSos = 0xDA;
constexpr unsigned char kTem = 0x01;

bool ParameterlessMarker(unsigned char code) {
  return code == kTem || (code >= 0xD0 && code <= 0xD7);  // TEM, RST0..7
}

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

// Blocks of each component in a scan, padded to whole MCUs (at least what
// libjpeg passes over).
uint64_t ComponentBlocks(const JpegFrame& frame, const JpegComponent& c) {
  int max_h = 1;
  int max_v = 1;
  for (const JpegComponent& other : frame.components) {
    max_h = std::max(max_h, other.h_samples);
    max_v = std::max(max_v, other.v_samples);
  }
  const uint64_t mcu_columns = (frame.size.width + 8 * max_h - 1) / (8 * max_h);
  const uint64_t mcu_rows = (frame.size.height + 8 * max_v - 1) / (8 * max_v);
  return mcu_columns * static_cast<uint64_t>(c.h_samples) * mcu_rows *
         static_cast<uint64_t>(c.v_samples);
}

// Blocks of the components an SOS segment (`at`: its length field) names; a
// component the frame lacks (libjpeg's error) counts as the largest.
uint64_t ScanBlocks(const unsigned char* data, std::size_t size, std::size_t at,
                    const JpegFrame& frame) {
  uint64_t largest = 0;
  for (const JpegComponent& c : frame.components)
    largest = std::max(largest, ComponentBlocks(frame, c));
  if (at + 3 > size) return largest;
  const int count = data[at + 2];
  uint64_t blocks = 0;
  for (int i = 0; i < count && at + 3 + 2 * i < size; ++i) {
    const int id = data[at + 3 + 2 * i];
    const auto c = std::find_if(frame.components.begin(), frame.components.end(),
                                [id](const JpegComponent& k) { return k.id == id; });
    blocks += c == frame.components.end() ? largest : ComponentBlocks(frame, *c);
  }
  return blocks;
}

}  // namespace

JpegScans WalkJpegScans(const unsigned char* data, std::size_t size, const JpegFrame& frame) {
  JpegScans scans;
  std::size_t at = 2;  // past SOI
  unsigned char code = 0;
  while (NextMarker(data, size, at, code)) {
    if (code == kEoi || code == kSoi) break;  // the end, or libjpeg's error
    if (ParameterlessMarker(code)) continue;
    if (at + 2 > size) break;
    const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
    if (code == kSos) {
      ++scans.scans;
      scans.blocks += ScanBlocks(data, size, at, frame);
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
  const JpegScans scans = WalkJpegScans(data, size, *frame);
  if (scans.scans > kMaxJpegScans) {
    return "JPEG of " + std::to_string(scans.scans) + " scans, at most " +
           std::to_string(kMaxJpegScans);
  }
  if (scans.blocks > kMaxJpegScanBlocks) {
    return "JPEG scans over " + std::to_string(scans.blocks) + " blocks, at most " +
           std::to_string(kMaxJpegScanBlocks);
  }
  return std::nullopt;
}

}  // namespace nuvexia::perception
