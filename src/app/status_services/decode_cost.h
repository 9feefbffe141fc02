// What an image file that passed its header check would cost the decoder
// beyond its pixels, read from the bytes before anything is decoded: the
// metadata libpng inflates, the image stream it inflates past the picture,
// the scans libjpeg decodes. Each bound holds the decoder's work on any file
// of at most kMaxRequestImagePixels to a fraction of a second and a few MB.
// WebP is bounded where it is decoded (webp_worker_decode.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "image_header.h"
#include "image_header_jpeg.h"

namespace nuvexia::perception {

// libpng inflates every zTXt, compressed iTXt and iCCP chunk, each up to
// 8 MB, whether the picture needs it or not.
inline constexpr int kMaxPngCompressedChunks = 8;

// OpenCV parses an eXIf chunk with one string copy per directory entry, so
// its cost grows with the square of the chunk's size; a JPEG's EXIF segment
// holds at most 64 KiB.
inline constexpr std::size_t kMaxPngExifBytes = 65'536;

// Most scans a JPEG may hold: every scan has a fixed cost however small the
// picture.
inline constexpr int kMaxJpegScans = 100;

// Most 8 x 8 blocks all scans of a JPEG together may pass over: a scan costs
// libjpeg every block of its components, however few bits it holds. As many
// as twelve scans of three full-size components at kMaxRequestImagePixels.
inline constexpr uint64_t kMaxJpegScanBlocks = 12 * 3 * (kMaxRequestImagePixels / 64);

struct JpegScans {
  int scans = 0;
  uint64_t blocks = 0;  // summed over the scans, each its components' blocks
};

// The scans libjpeg reads: segments walked by their lengths from SOI, entropy-
// coded data passed as libjpeg passes it, up to the EOI that ends its reading
// (or the end of the data). Bytes after EOI (a motion photo's video) and
// segments' contents (an EXIF thumbnail's own EOI) are not looked at.
JpegScans WalkJpegScans(const unsigned char* data, std::size_t size, const JpegFrame& frame);

// Why the decoder is not to be handed this file, or nullopt. `header` is the
// file's header as ReadImageHeader read it.
std::optional<std::string> DecodeCostRefusal(const ImageHeader& header, const unsigned char* data,
                                             std::size_t size);

// The two parts of DecodeCostRefusal.
std::optional<std::string> PngDecodeCostRefusal(const ImageHeader& header,
                                                const unsigned char* data, std::size_t size);
std::optional<std::string> JpegDecodeCostRefusal(const unsigned char* data, std::size_t size);

}  // namespace nuvexia::perception
