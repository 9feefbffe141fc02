// Causes of a decoder's cost that an image file shows in its structure,
// read before anything is decoded and without inflating or decoding any of
// it: the metadata chunks libpng inflates, the chunks it warns about, the
// scans libjpeg decodes, a JPEG cut short. These are answers, not the bound:
// what decoding costs is bounded by the decode worker's limits
// (decode_worker.h), and what has to read compressed data (a PNG's image
// data going on past its picture) is checked there, under them. A file
// refused here gets an answer that names its cause, which a limit alone
// could not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "decode_worker.h"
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

// Most chunks a PNG may hold besides its image data (IDAT): libpng walks
// each and may warn about each (a bad CRC, a duplicate), and cameras and
// editors write a few dozen at most.
inline constexpr int kMaxPngOtherChunks = 1000;

// Most image data chunks a PNG may hold: each costs libpng a read and a CRC
// and this check a step. Encoders write chunks of 8 KiB or more (libpng's
// default), so a 32 MiB file holds a few thousand; 32 MiB of empty chunks
// would be 2.8 million.
inline constexpr int kMaxPngImageDataChunks = 65'536;

// What libpng inflates one text or ICC chunk to at most: its chunk limit
// (8,000,000 bytes as Debian builds it) and a margin.
inline constexpr uint64_t kMaxPngChunkInflatedBytes = 8'000'000 + 65'536;

// Most scans a JPEG may hold: every scan costs libjpeg a pass over all
// blocks of its components, however few bits it holds.
inline constexpr int kMaxJpegScans = 100;

struct JpegScanWalk {
  int scans = 0;
  // The data ended before the EOI libjpeg would stop at: a file cut short
  // (libjpeg would make up the missing rows without a word).
  bool cut_short = false;
};

// The scans libjpeg reads: segments walked by their lengths from SOI, the
// entropy-coded data after each scan header passed byte by byte as libjpeg
// passes it (a marker libjpeg skips there, or resynchronises past, ends
// nothing), up to the EOI that ends its reading (or the end of the data).
// Bytes after EOI (a motion photo's video) and segments' contents (an EXIF
// thumbnail's own EOI) are not looked at.
JpegScanWalk WalkJpegScans(const unsigned char* data, std::size_t size);
inline int CountJpegScans(const unsigned char* data, std::size_t size) {
  return WalkJpegScans(data, size).scans;
}

// Bytes of the filtered rows libpng inflates for a PNG's picture (a filter
// byte before each row, the rows of each of the 7 passes when interlaced),
// read from its IHDR; nullopt for a colour type and bit depth libpng refuses.
std::optional<uint64_t> PngPictureBytes(const unsigned char* data, std::size_t size,
                                        const ImageHeaderSize& picture);

// Why the file is not to be handed to the decoder, or nullopt. `header` is
// the file's header as ReadImageHeader read it. For a PNG handed on,
// `png` (when given) receives what the decode worker's watch on its image
// data needs.
std::optional<std::string> DecodeCostRefusal(const ImageHeader& header, const unsigned char* data,
                                             std::size_t size, PngStreams* png = nullptr);

// The two parts of DecodeCostRefusal.
std::optional<std::string> PngDecodeCostRefusal(const ImageHeader& header,
                                                const unsigned char* data, std::size_t size,
                                                PngStreams* streams = nullptr);
std::optional<std::string> JpegDecodeCostRefusal(const unsigned char* data, std::size_t size);

}  // namespace nuvexia::perception
