#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "decode_cost.h"

namespace nuvexia::perception {
namespace {

uint32_t Be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

struct ByteSpan {
  std::size_t at;
  std::size_t length;
};

struct PngChunks {
  int compressed = 0;  // zTXt, iTXt and iCCP chunks
  std::size_t largest_exif = 0;
  std::vector<ByteSpan> image_data;  // the first run of IDAT chunks, as far as present
};

bool IsChunk(const unsigned char* type, const char* name) {
  return std::memcmp(type, name, 4) == 0;
}

// The chunks libpng reads, walked by their lengths from the first up to IEND
// or to a chunk cut short or of a length libpng refuses.
PngChunks WalkPngChunks(const unsigned char* data, std::size_t size) {
  PngChunks chunks;
  bool image_data_ended = false;
  std::size_t at = 8;  // past the signature
  while (at + 8 <= size) {
    const std::size_t length = Be32(data + at);
    const unsigned char* type = data + at + 4;
    const std::size_t data_at = at + 8;
    if (length > 0x7FFF'FFFF || IsChunk(type, "IEND")) break;
    if (IsChunk(type, "IDAT")) {
      if (!image_data_ended)
        chunks.image_data.push_back({data_at, std::min(length, size - data_at)});
    } else {
      image_data_ended = !chunks.image_data.empty();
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

// Bytes of the filtered rows libpng inflates for the picture (a filter byte
// before each row, the rows of each of the 7 passes when interlaced), or
// nullopt for a colour type and bit depth libpng refuses.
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

// Inflates the image data as libpng does, into a scratch buffer, and counts
// the bytes up to a little more than `limit`: libpng inflates what follows
// the picture to the stream's end, however far.
uint64_t InflatedBytes(const unsigned char* data, const std::vector<ByteSpan>& spans,
                       uint64_t limit) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return 0;
  std::vector<unsigned char> scratch(std::size_t{1} << 16);
  uint64_t total = 0;
  bool going = true;
  for (std::size_t i = 0; going && i < spans.size(); ++i) {
    stream.next_in = const_cast<Bytef*>(data + spans[i].at);
    stream.avail_in = static_cast<uInt>(spans[i].length);
    do {
      stream.next_out = scratch.data();
      stream.avail_out = static_cast<uInt>(scratch.size());
      const int status = inflate(&stream, Z_NO_FLUSH);
      total += scratch.size() - stream.avail_out;
      going = status == Z_OK && total <= limit;
    } while (going && (stream.avail_in > 0 || stream.avail_out == 0));
  }
  inflateEnd(&stream);
  return total;
}

}  // namespace

std::optional<std::string> PngDecodeCostRefusal(const ImageHeader& header,
                                                const unsigned char* data, std::size_t size) {
  const PngChunks chunks = WalkPngChunks(data, size);
  if (chunks.compressed > kMaxPngCompressedChunks) {
    return "PNG of " + std::to_string(chunks.compressed) +
           " compressed text or ICC chunks, at most " + std::to_string(kMaxPngCompressedChunks);
  }
  if (chunks.largest_exif > kMaxPngExifBytes) {
    return "PNG eXIf chunk of " + std::to_string(chunks.largest_exif) + " bytes, at most " +
           std::to_string(kMaxPngExifBytes);
  }
  const auto picture_bytes = PngPictureBytes(data, size, header.size);
  if (!picture_bytes) return "PNG of a colour type or bit depth libpng refuses";
  if (InflatedBytes(data, chunks.image_data, *picture_bytes) > *picture_bytes) {
    return "PNG image data inflating beyond its picture's " + std::to_string(*picture_bytes) +
           " bytes";
  }
  return std::nullopt;
}

}  // namespace nuvexia::perception
