// Image files of a small size whose decoding costs seconds or hundreds of MB
// inside the decoder, and a camera's motion photo, built from bytes for the
// request image tests and bench.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE
#include <random>
#include <utility>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "crafted_images.h"

namespace status_test {

// One PNG chunk: length, type, data and CRC.
inline void AppendPngChunk(ImageBytes& png, const char* type, const ImageBytes& data) {
  AppendBe(png, static_cast<uint32_t>(data.size()), 4);
  const std::size_t type_at = png.size();
  AppendText(png, type);
  Append(png, data);
  const uLong crc = crc32(0, png.data() + type_at, static_cast<uInt>(png.size() - type_at));
  AppendBe(png, static_cast<uint32_t>(crc), 4);
}

inline ImageBytes Deflated(const ImageBytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  ImageBytes packed(size);
  compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(size);
  return packed;
}

// A zlib stream of `mib` MiB of zeros built in little time: one compressed
// MiB, made independent of what precedes it by a full flush, repeated.
inline ImageBytes DeflatedZeroMib(std::size_t mib) {
  constexpr std::size_t kMib = std::size_t{1} << 20;
  ImageBytes zeros(kMib, 0);
  z_stream stream{};
  deflateInit(&stream, 9);
  ImageBytes out(2 * compressBound(kMib) + 64);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  std::size_t ends[2] = {};
  for (std::size_t& end : ends) {
    stream.next_in = zeros.data();
    stream.avail_in = static_cast<uInt>(kMib);
    deflate(&stream, Z_FULL_FLUSH);
    end = out.size() - stream.avail_out;
  }
  deflateEnd(&stream);
  ImageBytes packed(out.begin(), out.begin() + ends[0]);  // zlib header, first MiB
  for (std::size_t i = 1; i < mib; ++i) {
    packed.insert(packed.end(), out.begin() + ends[0], out.begin() + ends[1]);
  }
  Append(packed, {0x03, 0x00});  // the last block: empty
  const uLong one = adler32(adler32(0, nullptr, 0), zeros.data(), static_cast<uInt>(kMib));
  uLong sum = one;
  for (std::size_t i = 1; i < mib; ++i) sum = adler32_combine(sum, one, static_cast<z_off_t>(kMib));
  AppendBe(packed, static_cast<uint32_t>(sum), 4);
  return packed;
}

// An EXIF block (a TIFF header and one directory) of `bytes` bytes: as many
// entries as half of it holds, each naming as its text the other half.
inline ImageBytes ExifOfManyEntries(std::size_t bytes) {
  const std::size_t text_bytes = bytes / 2;
  const std::size_t entries = std::min<std::size_t>((bytes - text_bytes - 14) / 12, 65535);
  ImageBytes tiff = {'I', 'I', 42, 0};
  AppendLe(tiff, 8, 4);
  AppendLe(tiff, static_cast<uint32_t>(entries), 2);
  const std::size_t text_at = bytes - text_bytes;
  for (std::size_t i = 0; i < entries; ++i) {
    AppendLe(tiff, 0x010E, 2);  // ImageDescription
    AppendLe(tiff, 2, 2);       // ASCII
    AppendLe(tiff, static_cast<uint32_t>(text_bytes), 4);
    AppendLe(tiff, static_cast<uint32_t>(text_at), 4);
  }
  tiff.resize(text_at, 0);
  tiff.resize(bytes, 'a');
  return tiff;
}

// An 8-bit grey PNG of zero samples with the parts asked for before its
// image data.
struct PngParts {
  uint32_t width = 1;
  uint32_t height = 1;
  bool interlaced = false;
  std::size_t image_bytes = 0;       // inflated image data; 0: height * (1 + width)
  std::size_t image_mib = 0;         // else this many MiB of it when not 0
  int text_chunks = 0;               // zTXt chunks,
  std::size_t text_bytes = 0;        // each inflating to this many bytes
  std::size_t exif_bytes = 0;        // an eXIf chunk (ExifOfManyEntries) when not 0
  int bad_crc_texts = 0;             // tEXt chunks whose CRC is wrong (libpng warns of each)
  int repeated_times = 0;            // tIME chunks (libpng warns of each after the first)
  int empty_image_chunks_first = 0;  // IDATs of no data before the image data
  // When not 0: the image data's first IDAT holds exactly this many zeros as
  // stored blocks, and a second IDAT the rest (image_mib MiB of zeros).
  std::size_t stored_first_chunk = 0;
};

// Stored (uncompressed, not final) deflate blocks of `bytes` zeros.
inline ImageBytes StoredZeroBlocks(std::size_t bytes) {
  ImageBytes blocks;
  while (bytes > 0) {
    const std::size_t n = std::min<std::size_t>(bytes, 65535);
    blocks.push_back(0x00);
    AppendLe(blocks, static_cast<uint32_t>(n), 2);
    AppendLe(blocks, static_cast<uint32_t>(~n & 0xFFFF), 2);
    blocks.resize(blocks.size() + n, 0);
    bytes -= n;
  }
  return blocks;
}

// The image data of StoredZeroBlocks then `mib` MiB of zeros, as a zlib
// stream cut in two: the header and the stored blocks, then the rest.
inline std::pair<ImageBytes, ImageBytes> StoredThenZeroMib(std::size_t stored, std::size_t mib) {
  ImageBytes zeros = DeflatedZeroMib(mib);  // header, blocks, empty last block, Adler-32
  ImageBytes first = {zeros[0], zeros[1]};
  Append(first, StoredZeroBlocks(stored));
  ImageBytes rest(zeros.begin() + 2, zeros.end() - 4);
  const uLong none = adler32(0, nullptr, 0);
  const ImageBytes stored_zeros(stored, 0);
  const uLong head = adler32(none, stored_zeros.data(), static_cast<uInt>(stored));
  const ImageBytes mib_zeros(std::size_t{1} << 20, 0);
  const uLong one = adler32(none, mib_zeros.data(), static_cast<uInt>(mib_zeros.size()));
  uLong sum = head;
  for (std::size_t i = 0; i < mib; ++i) sum = adler32_combine(sum, one, 1 << 20);
  AppendBe(rest, static_cast<uint32_t>(sum), 4);
  return {first, rest};
}

inline ImageBytes CraftedPng(const PngParts& parts) {
  ImageBytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  ImageBytes header;
  AppendBe(header, parts.width, 4);
  AppendBe(header, parts.height, 4);
  Append(header, {8, 0, 0, 0, static_cast<unsigned char>(parts.interlaced ? 1 : 0)});
  AppendPngChunk(png, "IHDR", header);
  if (parts.text_chunks > 0) {
    ImageBytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};  // keyword, method 0
    Append(text, Deflated(ImageBytes(parts.text_bytes, 0)));
    for (int i = 0; i < parts.text_chunks; ++i) AppendPngChunk(png, "zTXt", text);
  }
  if (parts.exif_bytes > 0) AppendPngChunk(png, "eXIf", ExifOfManyEntries(parts.exif_bytes));
  for (int i = 0; i < parts.bad_crc_texts; ++i) {
    AppendPngChunk(png, "tEXt", {'k'});
    png.back() ^= 0xFF;
  }
  for (int i = 0; i < parts.repeated_times; ++i) {
    AppendPngChunk(png, "tIME", {0x07, 0xE8, 1, 2, 3, 4, 5});
  }
  for (int i = 0; i < parts.empty_image_chunks_first; ++i) AppendPngChunk(png, "IDAT", {});
  const std::size_t image_bytes =
      parts.image_bytes > 0 ? parts.image_bytes : std::size_t{parts.height} * (1 + parts.width);
  if (parts.stored_first_chunk > 0) {
    const auto [first, rest] = StoredThenZeroMib(parts.stored_first_chunk, parts.image_mib);
    AppendPngChunk(png, "IDAT", first);
    AppendPngChunk(png, "IDAT", rest);
  } else {
    AppendPngChunk(png, "IDAT",
                   parts.image_mib > 0 ? DeflatedZeroMib(parts.image_mib)
                                       : Deflated(ImageBytes(image_bytes, 0)));
  }
  AppendPngChunk(png, "IEND", {});
  return png;
}

// The PNG with `text_chunks` zTXt chunks of a line of text and an eXIf
// chunk of `exif_bytes` (none when 0) after its IHDR, as editors and
// cameras add them.
inline ImageBytes PngWithMetadata(const ImageBytes& png, int text_chunks, std::size_t exif_bytes) {
  constexpr std::size_t kAfterHeader = 8 + 25;
  ImageBytes bytes(png.begin(), png.begin() + kAfterHeader);
  ImageBytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  const std::string line = "taken in compartment 7";
  Append(text, Deflated(ImageBytes(line.begin(), line.end())));
  for (int i = 0; i < text_chunks; ++i) AppendPngChunk(bytes, "zTXt", text);
  if (exif_bytes > 0) AppendPngChunk(bytes, "eXIf", ExifOfManyEntries(exif_bytes));
  bytes.insert(bytes.end(), png.begin() + kAfterHeader, png.end());
  return bytes;
}

// Bits written least significant first, as a lossless WebP stream holds them.
class WebpBitWriter {
 public:
  void Bits(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) Bit((value >> i) & 1);
  }
  // A prefix code's bits go first bit first: most significant first.
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  ImageBytes Take() {
    bytes_.resize(bytes_.size() + 4, 0);  // room for the reader's look-ahead
    return std::move(bytes_);
  }

 private:
  void Bit(uint32_t bit) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<unsigned char>(bit << (used_ % 8));
    ++used_;
  }
  ImageBytes bytes_;
  std::size_t used_ = 0;
};

// A prefix code of one symbol 0: it takes no bits to read.
inline void WebpSingleSymbolCode(WebpBitWriter& w) {
  w.Bits(1, 1);  // simple code
  w.Bits(0, 1);  // one symbol
  w.Bits(0, 1);  // of one bit
  w.Bits(0, 1);  // symbol 0
}

// A prefix code of `alphabet` symbols in which 0..255 have 8-bit codes, told
// through a code-length code of the lengths 0 and 8 (one bit each).
inline void WebpByteCode(WebpBitWriter& w, int alphabet) {
  w.Bits(0, 1);       // normal code
  w.Bits(12 - 4, 4);  // 12 code-length code lengths, in the order 17 18 0 1 2 3 4 5 16 6 7 8
  for (const int length : {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}) w.Bits(length, 3);
  w.Bits(0, 1);  // lengths for the whole alphabet
  for (int symbol = 0; symbol < alphabet; ++symbol) w.Code(symbol < 256 ? 1 : 0, 1);
}

// A lossless WebP of width x height whose entropy image (one entry per
// 4 x 4 tile) names a prefix-code group of its own for every tile: libwebp
// builds the tables of every group before the first pixel. The groups hold
// single-symbol codes, so the picture itself takes no bits.
inline ImageBytes WebpLosslessManyGroups(int width, int height) {
  WebpBitWriter w;
  w.Bits(0x2F, 8);
  w.Bits(width - 1, 14);
  w.Bits(height - 1, 14);
  w.Bits(0, 1);  // no alpha
  w.Bits(0, 3);  // version
  w.Bits(0, 1);  // no transform
  w.Bits(0, 1);  // no colour cache
  w.Bits(1, 1);  // meta prefix codes
  w.Bits(0, 3);  // tiles of 2^(0+2) pixels
  const int tiles = ((width + 3) / 4) * ((height + 3) / 4);
  // The entropy image: group index = red << 8 | green.
  w.Bits(0, 1);                                         // no colour cache
  WebpByteCode(w, 256 + 24);                            // green
  WebpByteCode(w, 256);                                 // red
  for (int i = 0; i < 3; ++i) WebpSingleSymbolCode(w);  // blue, alpha, distance
  for (int group = 0; group < tiles; ++group) {
    w.Code(group & 0xFF, 8);
    w.Code((group >> 8) & 0xFF, 8);
  }
  for (int group = 0; group < tiles; ++group) {
    for (int code = 0; code < 5; ++code) WebpSingleSymbolCode(w);
  }
  ImageBytes stream = w.Take();
  if (stream.size() % 2 != 0) stream.push_back(0);
  // The RIFF header goes in front of the stream in place: GCC 12 at -O3
  // takes appends to a fresh 4-byte vector for writes past its end
  // (-Wstringop-overflow).
  ImageBytes header = {'R', 'I', 'F', 'F'};
  AppendLe(header, static_cast<uint32_t>(4 + 8 + stream.size()), 4);
  AppendText(header, "WEBPVP8L");
  AppendLe(header, static_cast<uint32_t>(stream.size()), 4);
  stream.insert(stream.begin(), header.begin(), header.end());
  return stream;
}

// A JPEG written by libjpeg of a flat grey picture (one component), a
// colour one (three) or a CMYK one (four), progressive, arithmetic-coded
// and with a restart marker every `restart_interval` MCUs as asked. The
// progressive one has a first scan of the DC coefficients and one of each
// component's AC coefficients, all at full precision: a scan repeated after
// them decodes its coefficients again, and libjpeg reads it without a word.
inline ImageBytes LibjpegFlatPicture(int width, int height, int components, bool arithmetic,
                                     bool progressive, int restart_interval = 0) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&info);
  info.arith_code = arithmetic ? TRUE : FALSE;
  info.restart_interval = static_cast<unsigned int>(restart_interval);
  std::vector<jpeg_scan_info> scans;
  if (progressive) {
    jpeg_scan_info dc{components, {0, 1, 2, 3}, 0, 0, 0, 0};
    scans.push_back(dc);
    for (int c = 0; c < components; ++c) scans.push_back({1, {c, 0, 0, 0}, 1, 63, 0, 0});
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
  }
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * components, 128);
  JSAMPROW rows[1] = {row.data()};
  while (info.next_scanline < info.image_height) jpeg_write_scanlines(&info, rows, 1);
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  ImageBytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

// The JPEG with its last scan repeated until it holds `scans` scans.
inline ImageBytes JpegScansRepeated(const ImageBytes& jpeg, int scans) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) starts.push_back(i);
  }
  const std::size_t end = jpeg.size() - 2;  // FF D9
  ImageBytes bytes(jpeg.begin(), jpeg.begin() + end);
  for (int i = static_cast<int>(starts.size()); i < scans; ++i) {
    bytes.insert(bytes.end(), jpeg.begin() + starts.back(), jpeg.begin() + end);
  }
  Append(bytes, {0xFF, 0xD9});
  return bytes;
}

// The JPEG (progressive, with restart markers) with scans hidden in its
// first scan's entropy-coded data: `regions` times a reserved marker FF 05
// and a length covering the Huffman tables of its last scan and
// `per_region` copies of that scan's header, each a scan without data. A
// reader taking FF 05 for a segment skips them; libjpeg, resynchronising at
// the next restart, passes the marker and decodes every one of them.
inline ImageBytes JpegHiddenScans(const ImageBytes& jpeg, int per_region, int regions) {
  std::vector<std::size_t> starts;
  std::size_t tables_at = 0;  // the last DHT segment before the last scan
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) starts.push_back(i);
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC4 && (starts.empty() || tables_at < starts.back())) {
      tables_at = i;
    }
  }
  const auto header_end = [&](std::size_t at) {
    return at + 2 + ((std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
  };
  const ImageBytes tables(jpeg.begin() + tables_at, jpeg.begin() + starts.back());
  const ImageBytes last_header(jpeg.begin() + starts.back(),
                               jpeg.begin() + header_end(starts.back()));
  const std::size_t data_at = header_end(starts.front());
  ImageBytes bytes(jpeg.begin(), jpeg.begin() + data_at);
  for (int r = 0; r < regions; ++r) {
    Append(bytes, {0xFF, 0x05});
    AppendBe(bytes, static_cast<uint32_t>(2 + tables.size() + per_region * last_header.size()), 2);
    Append(bytes, tables);
    for (int i = 0; i < per_region; ++i) Append(bytes, last_header);
  }
  bytes.insert(bytes.end(), jpeg.begin() + data_at, jpeg.end());
  return bytes;
}

// A camera's motion photo: the JPEG with an EXIF segment holding a
// thumbnail JPEG (its own FF D8 .. FF D9) behind its SOI, and `appended`
// bytes of a video after its end, in which FF DA comes up now and then.
inline ImageBytes MotionPhoto(const ImageBytes& jpeg, std::size_t appended) {
  const ImageBytes thumbnail = Encoded(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar(9, 99, 199)));
  ImageBytes exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Append(exif, thumbnail);
  ImageBytes bytes = {0xFF, 0xD8, 0xFF, 0xE1};
  AppendBe(bytes, static_cast<uint32_t>(exif.size() + 2), 2);
  Append(bytes, exif);
  bytes.insert(bytes.end(), jpeg.begin() + 2, jpeg.end());
  std::mt19937 random(7);
  const std::size_t video_at = bytes.size();
  bytes.resize(video_at + appended);
  for (std::size_t i = video_at; i < bytes.size(); ++i) {
    bytes[i] = static_cast<unsigned char>(random());
    if (i > video_at && i % 16'384 == 0) {  // more scan markers than chance alone gives
      bytes[i - 1] = 0xFF;
      bytes[i] = 0xDA;
    }
  }
  return bytes;
}

}  // namespace status_test
