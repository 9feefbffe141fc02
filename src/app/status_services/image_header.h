// The format and size of an encoded image file as OpenCV's decoder will see
// them, read before anything is decoded, so that a small file that would
// decode to gigabytes (or take minutes) can be refused first.
//
// Only PNG, JPEG, BMP and WebP are read. The format is the one OpenCV's
// decoder search picks for the same bytes (it tries its decoders' signatures
// in a fixed order, BMP first, and takes the first that matches), and each
// size is read the way that decoder reads it: PNG and BMP from their fixed
// headers, JPEG by libjpeg itself, WebP by libwebp itself. Any other content,
// and every file that decoder would take as another format, is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace nuvexia::perception {

enum class ImageFormat { kBmp, kJpeg, kWebp, kPng };

struct ImageHeaderSize {
  uint64_t width = 0;
  uint64_t height = 0;
};

struct ImageHeader {
  ImageFormat format = ImageFormat::kPng;
  ImageHeaderSize size;
};

// A header, or why the file is not to be decoded.
struct ImageHeaderRead {
  std::optional<ImageHeader> header;
  std::string refusal;
};

// Most pixels a request image may declare.
inline constexpr uint64_t kMaxRequestImagePixels = 16'000'000;

// Reads nothing beyond `size` bytes. A width or height of 0 is refused.
// What the decoder would spend beyond the pixels is checked apart
// (decode_cost.h).
ImageHeaderRead ReadImageHeader(const unsigned char* data, std::size_t size);

const char* ImageFormatName(ImageFormat format);

}  // namespace nuvexia::perception
