#include <algorithm>
#include <cstring>
#include <vector>

#include "decode_cost.h"

namespace nuvexia::perception {
namespace {

uint32_t Be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool IsChunk(const unsigned char* type, const char* name) {
  return std::memcmp(type, name, 4) == 0;
}

struct PngChunks {
  int compressed = 0;  // zTXt, iTXt and iCCP chunks
  int other = 0;       // every chunk but IDAT
  int image_data = 0;  // IDAT chunks
  std::size_t largest_exif = 0;
};

// The chunks libpng reads, walked by their lengths (nothing is inflated)
// from the first up to IEND or to a chunk cut short or of a length libpng
// refuses. Stops counting just past kMaxPngOtherChunks or
// kMaxPngImageDataChunks.
PngChunks WalkPngChunks(const unsigned char* data, std::size_t size) {
  PngChunks chunks;
  std::size_t at = 8;  // past the signature
  while (at + 8 <= size && chunks.other <= kMaxPngOtherChunks &&
         chunks.image_data <= kMaxPngImageDataChunks) {
    const std::size_t length = Be32(data + at);
    const unsigned char* type = data + at + 4;
    const std::size_t data_at = at + 8;
    if (length > 0x7FFF'FFFF || IsChunk(type, "IEND")) break;
    if (IsChunk(type, "IDAT")) {
      ++chunks.image_data;
    } else {
      ++chunks.other;
      if (IsChunk(type, "zTXt") || IsChunk(type, "iTXt") || IsChunk(type, "iCCP")) {
        ++chunks.compressed;
      }
      if (IsChunk(type, "eXIf")) chunks.largest_exif = std::max(chunks.largest_exif, length);
    }
    if (length + 4 > size - data_at) break;
    at = data_at + length + 4;
  }
  return chunks;
}

}  // namespace

std::optional<uint64_t> PngPictureBytes(const unsigned char* data, std::size_t size,
                                        const ImageHeaderSize& picture) {
  if (size < 29) return std::nullopt;
  const int depth = data[24];
  const int colour = data[25];
  const bool interlaced = data[28] != 0;
  int channels = 0;
  switch (colour) {
    case 0:
    case 3:
      channels = 1;
      break;
    case 2:
      channels = 3;
      break;
    case 4:
      channels = 2;
      break;
    case 6:
      channels = 4;
      break;
    default:
      return std::nullopt;
  }
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return std::nullopt;
  const uint64_t bits = static_cast<uint64_t>(channels * depth);
  const auto rows_bytes = [bits](uint64_t width, uint64_t height) {
    return width == 0 ? 0 : height * (1 + (width * bits + 7) / 8);
  };
  if (!interlaced) return rows_bytes(picture.width, picture.height);
  static constexpr int kStartX[7] = {0, 4, 0, 2, 0, 1, 0};
  static constexpr int kStepX[7] = {8, 8, 4, 4, 2, 2, 1};
  static constexpr int kStartY[7] = {0, 0, 4, 0, 2, 0, 1};
  static constexpr int kStepY[7] = {8, 8, 8, 4, 4, 2, 2};
  uint64_t total = 0;
  for (int pass = 0; pass < 7; ++pass) {
    const auto count = [](uint64_t n, int start, int step) {
      return n > static_cast<uint64_t>(start) ? (n - start + step - 1) / step : 0;
    };
    total += rows_bytes(count(picture.width, kStartX[pass], kStepX[pass]),
                        count(picture.height, kStartY[pass], kStepY[pass]));
  }
  return total;
}

std::optional<std::string> PngDecodeCostRefusal(const ImageHeader& header,
                                                const unsigned char* data, std::size_t size,
                                                PngStreams* streams) {
  const auto picture_bytes = PngPictureBytes(data, size, header.size);
  if (!picture_bytes) return "PNG of a colour type or bit depth libpng refuses";
  const PngChunks chunks = WalkPngChunks(data, size);
  if (chunks.other > kMaxPngOtherChunks) {
    return "PNG of more than " + std::to_string(kMaxPngOtherChunks) +
           " chunks besides its image data";
  }
  if (chunks.image_data > kMaxPngImageDataChunks) {
    return "PNG of more than " + std::to_string(kMaxPngImageDataChunks) + " image data chunks";
  }
  if (chunks.compressed > kMaxPngCompressedChunks) {
    return "PNG of " + std::to_string(chunks.compressed) +
           " compressed text or ICC chunks, at most " + std::to_string(kMaxPngCompressedChunks);
  }
  if (chunks.largest_exif > kMaxPngExifBytes) {
    return "PNG eXIf chunk of " + std::to_string(chunks.largest_exif) + " bytes, at most " +
           std::to_string(kMaxPngExifBytes);
  }
  if (streams != nullptr) {
    streams->image_data_bytes = *picture_bytes;
    streams->other_stream_bytes = chunks.compressed > 0 ? kMaxPngChunkInflatedBytes : 0;
  }
  return std::nullopt;
}

}  // namespace nuvexia::perception
