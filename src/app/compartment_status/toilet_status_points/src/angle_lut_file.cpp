#include "toilet_status_points/angle_lut_file.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

namespace nuvexia::perception::toilet_status_points {

namespace {

static_assert(sizeof(float) == 4, "float32 expected");
static_assert(sizeof(Eigen::Vector3f) == 12, "table entries are copied as packed triples");

// The file is little-endian; so are the machines this runs on (x86-64,
// AArch64), which the check below keeps honest.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host expected");

template <typename T>
void Put(std::ofstream& out, T value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

}  // namespace

bool WriteAngleLutFile(const std::string& path, const AngleLut& lut, float step_deg,
                       float start_deg) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  const int32_t n_steps = static_cast<int32_t>(lut.size());
  const int32_t n_pts = lut.empty() ? 0 : static_cast<int32_t>(lut.front().size());
  Put(out, n_steps);
  Put(out, n_pts);
  for (const auto& entry : lut) {
    // Entries hold packed float triples: one write each.
    out.write(reinterpret_cast<const char*>(entry.data()),
              static_cast<std::streamsize>(entry.size() * sizeof(Eigen::Vector3f)));
  }
  Put(out, step_deg);
  Put(out, start_deg);
  out.close();
  return static_cast<bool>(out);
}

AngleLutReadResult ReadAngleLutFile(const std::string& path, AngleLut& lut, float& step_deg,
                                    float& start_deg) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in.is_open()) return AngleLutReadResult::kCannotOpen;
  const std::streamoff file_size = in.tellg();
  if (file_size < 16) return AngleLutReadResult::kBadLength;
  in.seekg(0);
  uint32_t counts[2] = {0, 0};
  in.read(reinterpret_cast<char*>(counts), sizeof(counts));
  const uint64_t n_steps = counts[0];
  const uint64_t n_pts = counts[1];
  if (!in || (n_steps != 0 && n_pts == 0)) return AngleLutReadResult::kBadLength;
  uint64_t points = 0;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(n_steps, n_pts, &points) ||
      __builtin_mul_overflow(points, uint64_t{12}, &bytes) ||
      __builtin_add_overflow(bytes, uint64_t{16}, &bytes) ||
      bytes > static_cast<uint64_t>(file_size)) {
    return AngleLutReadResult::kBadLength;
  }
  std::vector<float> raw(points * 3);
  in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(points * 12));
  float tail[2] = {0.0f, 0.0f};
  in.read(reinterpret_cast<char*>(tail), sizeof(tail));
  if (!in) return AngleLutReadResult::kBadLength;
  AngleLut table(n_steps);
  for (uint64_t i = 0; i < n_steps; ++i) {
    auto& entry = table[i];
    entry.resize(n_pts);
    std::memcpy(static_cast<void*>(entry.data()), raw.data() + i * n_pts * 3, n_pts * 12);
  }
  lut = std::move(table);
  step_deg = tail[0];
  start_deg = tail[1];
  return AngleLutReadResult::kOk;
}

}  // namespace nuvexia::perception::toilet_status_points
