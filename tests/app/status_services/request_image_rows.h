// The crafted request images of the image tables, each with the answer the
// dirt service gives it: files a header check reading them differently from
// the decoder would let through to gigabytes of pixels, and files that cost
// the decoder seconds of CPU, hundreds of MB or megabytes of warnings.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "costly_images.h"
#include "crafted_images.h"
#include "damaged_jpegs.h"

namespace status_test {

// A progressive JPEG of noise whose last scan is repeated to `scans` scans.
inline ImageBytes NoiseJpegOfScans(int scans) {
  cv::Mat noise(64, 64, CV_8UC3);
  cv::randu(noise, 0, 255);
  return JpegScansRepeated(Encoded(".jpg", noise, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), scans);
}

// A little-endian TIFF of one directory: a 1 x 1 8-bit grey picture with
// `layout` entries (SHORT 3, LONG 4) sorted in by tag, each before any entry
// of the picture with the same tag; then 512 bytes of zeros.
struct TiffEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t value;
};
inline constexpr uint32_t kTiffDataAt = 256;  // past the directory

inline ImageBytes Tiff1x1(std::vector<TiffEntry> entries) {
  for (const uint16_t tag : {256, 257, 258, 259, 262, 277}) {
    entries.push_back({tag, 3, uint32_t{tag == 258 ? 8u : 1u}});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
  ImageBytes bytes = {'I', 'I', 42, 0};
  AppendLe(bytes, 8, 4);
  AppendLe(bytes, static_cast<uint32_t>(entries.size()), 2);
  for (const TiffEntry& e : entries) {
    AppendLe(bytes, e.tag, 2);
    AppendLe(bytes, e.type, 2);
    AppendLe(bytes, 1, 4);
    AppendLe(bytes, e.value, 4);
  }
  AppendLe(bytes, 0, 4);
  bytes.resize(kTiffDataAt + 512, 0);
  return bytes;
}

// Bytes padded to 128, then the DICOM magic OpenCV's DICOM decoder looks for.
inline ImageBytes WithDicomMagic(ImageBytes bytes) {
  bytes.resize(128, 0);
  AppendText(bytes, std::string("DICM"));
  bytes.resize(512, 0);
  return bytes;
}

// A PNM magic without the whitespace OpenCV's PNM decoder needs after it,
// then a 1 x 1 header a lenient reader would take: OpenCV's decoder search
// falls through to the DICOM decoder.
inline ImageBytes PnmMagicBeforeDicomPreamble() {
  return WithDicomMagic({'P', '6', '1', ' ', '1', '\n', '2', '5', '5', '\n'});
}

inline ImageBytes PngHeader(uint32_t width, uint32_t height) {
  ImageBytes bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  AppendBe(bytes, width, 4);
  AppendBe(bytes, height, 4);
  Append(bytes, {8, 2, 0, 0, 0, 0, 0, 0, 0});
  return bytes;
}

inline ImageBytes BmpHeader(int32_t width, int32_t height) {
  ImageBytes bytes = {'B', 'M'};
  AppendLe(bytes, 54, 4);  // file size (not checked)
  AppendLe(bytes, 0, 4);
  AppendLe(bytes, 54, 4);  // pixel data offset
  AppendLe(bytes, 40, 4);  // info header size
  AppendLe(bytes, static_cast<uint32_t>(width), 4);
  AppendLe(bytes, static_cast<uint32_t>(height), 4);
  AppendLe(bytes, 1, 2);   // planes
  AppendLe(bytes, 24, 2);  // bits per pixel
  bytes.resize(54, 0);
  return bytes;
}

// The decode worker's CPU limit in the image tables. Within the bounds the
// checks set, the most a file can cost is about what the largest pictures
// cost (a second here): a tenth of that keeps every row decided by the
// limit on a machine ten times as fast.
inline constexpr double kTableCpuSeconds = 0.1;
inline constexpr char kTableCpuLimitCause[] = "decoding passed its CPU limit of 0.1 s";

// One crafted file and the answer the dirt service gives it.
struct CraftedRow {
  const char* name;
  ImageBytes bytes;
  const char* message;      // answer for the base64 source
  bool by_decoder = false;  // refused by OpenCV's own cap, not by the header
  // For a file refused for a cause, the start of the cause the answer names
  // after the message and ": ".
  const char* cause = nullptr;
};

inline PngParts PngTextChunks(int chunks, std::size_t inflated) {
  PngParts parts;
  parts.text_chunks = chunks;
  parts.text_bytes = inflated;
  return parts;
}

inline PngParts PngExif(std::size_t bytes) {
  PngParts parts;
  parts.exif_bytes = bytes;
  return parts;
}

inline PngParts PngImageDataMib(std::size_t mib) {
  PngParts parts;
  parts.image_mib = mib;
  return parts;
}

inline PngParts PngFlood(int bad_crc_texts, int repeated_times) {
  PngParts parts;
  parts.bad_crc_texts = bad_crc_texts;
  parts.repeated_times = repeated_times;
  return parts;
}

// Files of a few kB to 1 MB that cost the decoder seconds of CPU or
// hundreds of MB, or write megabytes of warnings: each is refused before the
// decoder runs for a cause its bytes show, or by a limit of the decode
// worker where nothing short of decoding tells (the memory of the WebP
// groups, the CPU time of the scans of a JPEG within the scan bound).
inline std::vector<CraftedRow> CostlyFiles() {
  const char* kNotDecoded = "Failed to decode base64 image";
  const ImageBytes grey_progressive = LibjpegFlatPicture(4000, 4000, 1, false, true);
  // The scans hidden are refused whatever the picture's size: a small one
  // keeps the request's own parsing cheap (the bench decodes 4000 x 4000).
  const ImageBytes grey_restarts = LibjpegFlatPicture(1000, 1000, 1, false, true, 1);
  PngParts empty_first = PngImageDataMib(1000);
  empty_first.empty_image_chunks_first = 1;
  PngParts stored_first = PngImageDataMib(1000);
  stored_first.width = stored_first.height = 256;
  stored_first.stored_first_chunk = 65'536;
  const char* kManyChunks = "PNG of more than 1000 chunks besides its image data";
  return {
      {"PNG: 100 zTXt chunks inflating 7.9 MB each", CraftedPng(PngTextChunks(100, 7'900'000)),
       kNotDecoded, false, "PNG of 100 compressed text or ICC chunks, at most 8"},
      {"PNG: eXIf of 500 kB in 20000 entries", CraftedPng(PngExif(500'000)), kNotDecoded, false,
       "PNG eXIf chunk of 500000 bytes, at most 65536"},
      {"PNG: 1x1 with 1000 MiB of image data", CraftedPng(PngImageDataMib(1000)), kNotDecoded,
       false, "PNG image data inflating beyond its picture's 2 bytes"},
      {"PNG: 1x1, an empty IDAT before 1000 MiB of image data", CraftedPng(empty_first),
       kNotDecoded, false, "PNG image data inflating beyond its picture's 2 bytes"},
      {"PNG: 256x256, a first IDAT of 64 KiB stored, then 1000 MiB", CraftedPng(stored_first),
       kNotDecoded, false, "PNG image data inflating beyond its picture's 65792 bytes"},
      {"PNG: 50000 tEXt chunks with bad CRCs", CraftedPng(PngFlood(50'000, 0)), kNotDecoded, false,
       kManyChunks},
      {"PNG: 50000 repeated tIME chunks", CraftedPng(PngFlood(0, 50'000)), kNotDecoded, false,
       kManyChunks},
      {"WebP lossless: 65536 prefix-code groups", WebpLosslessManyGroups(1024, 1024), kNotDecoded,
       false, "decoding passed its memory limit of 200 MiB"},
      {"JPEG: arithmetic, progressive 4000x4000, 100 scans",
       JpegScansRepeated(LibjpegFlatPicture(4000, 4000, 1, true, true), 100), kNotDecoded, false,
       "arithmetic-coded JPEG"},
      {"JPEG: progressive 4000x4000, 100 scans", JpegScansRepeated(grey_progressive, 100),
       kNotDecoded, false, kTableCpuLimitCause},
      {"JPEG: 6000 scans hidden behind FF 05", JpegHiddenScans(grey_restarts, 6000, 1), kNotDecoded,
       false, "JPEG of 6002 scans"},
      {"JPEG: 10 x 6000 hidden scans chained", JpegHiddenScans(grey_restarts, 6000, 10),
       kNotDecoded, false, "JPEG of 60002 scans"},
  };
}

// Files whose header a check reading it differently from the decoder would
// take for a small picture, or for a format read here: refused by the header
// check, or by OpenCV's own cap where the header is within the bound.
inline std::vector<CraftedRow> HeaderBypasses() {
  const char* kTooLarge = "image too large";
  const char* kNotDecoded = "Failed to decode base64 image";
  // OpenCV ends a PNM comment at CR as well as LF.
  ImageBytes p4;
  AppendText(p4, std::string("P4\n#\r16384 16000\n1 1\n"));
  p4.resize(p4.size() + 4096, 0xFF);
  ImageBytes p6_header;
  AppendText(p6_header, std::string("P6\n#\r32768 32768\n1 1\n"));
  ImageBytes bad_webp;
  AppendText(bad_webp, std::string("RIFF"));
  AppendLe(bad_webp, 504, 4);
  AppendText(bad_webp, std::string("WEBPVP8 "));
  AppendLe(bad_webp, 492, 4);
  Append(bad_webp, {0x10, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00});  // no start code
  return {
      {"JPEG: fake 1x1 frame behind FF 00", JpegFakeFrameBehindStuffedZero(), kTooLarge},
      {"PNM: P4 comment ended by CR", p4, kNotDecoded},
      {"PNM: 21-byte header", p6_header, kNotDecoded},
      {"TIFF: repeated size tags",
       Tiff1x1({{256, 4, 32768},
                {257, 4, 32768},
                {273, 4, kTiffDataAt},
                {278, 4, 32768},
                {279, 4, 64}}),
       kNotDecoded},
      {"PNM magic without whitespace before a DICOM preamble", PnmMagicBeforeDicomPreamble(),
       kNotDecoded},
      {"WebP libwebp refuses before a DICOM preamble", WithDicomMagic(bad_webp), kNotDecoded},
      {"TIFF: 1x1 with one 16000x16000 tile",
       Tiff1x1({{322, 4, 16000}, {323, 4, 16000}, {324, 4, kTiffDataAt}, {325, 4, 64}}),
       kNotDecoded},
      {"TIFF: 1x1 with an oversized strip",
       Tiff1x1({{273, 4, kTiffDataAt}, {278, 4, 16000}, {279, 4, 256'000'000}}), kNotDecoded},
      {"JPEG: progressive, last scan repeated to 160 scans", NoiseJpegOfScans(160), kNotDecoded,
       false, "JPEG of 160 scans, at most 100"},
      {"PNG: width 0", PngHeader(0, 20000), kNotDecoded},
      {"BMP: height 0", BmpHeader(20000, 0), kNotDecoded},
      {"BMP: 2000000 x 1, beyond OpenCV's width cap", BmpHeader(2'000'000, 1), kTooLarge, true},
  };
}

// A PNG of an IHDR declaring `width` x `height` at `depth` bits of colour
// type `colour`, then `rest`.
inline ImageBytes PngOfHeader(uint32_t width, uint32_t height, int depth, int colour,
                              const ImageBytes& rest) {
  ImageBytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  ImageBytes header;
  AppendBe(header, width, 4);
  AppendBe(header, height, 4);
  Append(header, {static_cast<unsigned char>(depth), static_cast<unsigned char>(colour), 0, 0, 0});
  AppendPngChunk(png, "IHDR", header);
  Append(png, rest);
  return png;
}

// Image data of `rows` rows of `row_bytes` zeros, and the end.
inline ImageBytes PngZeroRows(std::size_t rows, std::size_t row_bytes) {
  ImageBytes rest;
  AppendPngChunk(rest, "IDAT", Deflated(ImageBytes(rows * (1 + row_bytes), 0)));
  AppendPngChunk(rest, "IEND", {});
  return rest;
}

inline ImageBytes CutToHalf(ImageBytes bytes) {
  bytes.resize(bytes.size() / 2);
  return bytes;
}

// Files the decoder reads no picture from, each declaring `width` x
// `height` where it can (the size of the picture decoded before them, whose
// pixels a decoder leaving its output untouched would hand back): the files
// of a review that came back "ok" with the previous caller's picture, a
// file of each format read cut short, and JPEGs whose decoder makes up
// pixels it could not read (damaged_jpegs.h). Each is answered with the
// reason: the decoder's own words, or the cut found before decoding.
inline std::vector<CraftedRow> BrokenFiles(int width, int height) {
  const char* kNotDecoded = "Failed to decode base64 image";
  const auto w = static_cast<uint32_t>(width);
  const auto h = static_cast<uint32_t>(height);
  ImageBytes bad_crc = PngOfHeader(w, h, 8, 2, {});
  bad_crc[8 + 8 + 13 + 3] ^= 0x01;  // the IHDR's CRC
  ImageBytes bmp_jpeg = Encoded(".bmp", cv::Mat(height, width, CV_8UC3, cv::Scalar(1, 2, 3)));
  bmp_jpeg[30] = 4;  // compression: JPEG
  const cv::Mat camera = CameraLikePicture(width, height);
  const char* kHeaderNotRead = "PNG not decoded: the decoder could not read its header: ";
  std::vector<CraftedRow> rows = {
      {"PNG: 33 bytes, an IHDR of a bad CRC", bad_crc, kNotDecoded, false,
       "PNG not decoded: the decoder could not read its header: libpng error: IHDR: CRC error"},
      {"PNG: cut after its header", PngOfHeader(w, h, 8, 2, {}), kNotDecoded, false,
       "PNG not decoded: the decoder could not read its header: libpng error: PNG input buffer "
       "is incomplete"},
      {"PNG: a palette picture without its palette", PngOfHeader(w, h, 8, 3, PngZeroRows(h, w)),
       kNotDecoded, false,
       "PNG not decoded: the decoder could not read its header: libpng error: IDAT: Missing PLTE "
       "before IDAT"},
      {"PNG: RGB of bit depth 4", PngOfHeader(w, h, 4, 2, PngZeroRows(h, (6 * w + 3) / 4)),
       kNotDecoded, false,
       "PNG not decoded: the decoder could not read its header: libpng error: Invalid IHDR data"},
      {"PNG: 1000001 x 1, wider than libpng reads",
       PngOfHeader(1'000'001, 1, 8, 2, PngZeroRows(1, 3'000'003)), kNotDecoded, false,
       kHeaderNotRead},
      {"BMP: marked as JPEG-compressed", bmp_jpeg, kNotDecoded, false,
       "BMP not decoded: the decoder could not read its header: imdecode_(''): can't read header"},
      {"PNG: cut in its image data", CutToHalf(Encoded(".png", camera)), kNotDecoded, false,
       "PNG not decoded: the decoder could not read its data: libpng error: PNG input buffer is "
       "incomplete"},
      {"JPEG: cut in its scan", CutToHalf(Encoded(".jpg", camera)), kNotDecoded, false,
       "JPEG cut short: its data ends before its end marker"},
      {"BMP: cut in its rows", CutToHalf(Encoded(".bmp", camera)), kNotDecoded, false,
       "BMP not decoded: the decoder could not read its data: imdecode_(''): can't read data"},
      {"WebP: cut in its data", CutToHalf(Encoded(".webp", camera, {cv::IMWRITE_WEBP_QUALITY, 90})),
       kNotDecoded, false, "WebP not decoded: the decoder could not read its data"},
  };
  for (DamagedJpeg& jpeg : DamagedJpegs(width, height)) {
    if (jpeg.said != nullptr) {
      rows.push_back({jpeg.name, std::move(jpeg.bytes), kNotDecoded, false, jpeg.said});
    }
  }
  return rows;
}

}  // namespace status_test
