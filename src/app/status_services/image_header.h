// The width and height an encoded image file declares in its header, read
// before anything is decoded, so that a small file that would decode to
// gigabytes can be refused first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace nuvexia::perception {

struct ImageHeaderSize {
  uint64_t width = 0;
  uint64_t height = 0;
};

// Most pixels a request image may declare.
inline constexpr uint64_t kMaxRequestImagePixels = 16'000'000;

// Width and height of a PNG, JPEG, BMP, WebP, TIFF or PNM/PAM/PFM file;
// nullopt for any other content or a header cut short. Reads nothing beyond
// `size` bytes.
std::optional<ImageHeaderSize> ReadImageHeaderSize(const unsigned char* data, std::size_t size);

}  // namespace nuvexia::perception
