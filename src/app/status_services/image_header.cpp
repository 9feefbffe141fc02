#include "image_header.h"

#include <webp/decode.h>

#include <cstring>

#include "image_header_jpeg.h"

namespace nuvexia::perception {
namespace {

// Bounds-checked reads over the file's bytes.
class HeaderBytes {
 public:
  HeaderBytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool Has(std::size_t at, std::size_t n) const { return at <= size_ && n <= size_ - at; }
  bool Match(std::size_t at, const char* text) const {
    const std::size_t n = std::strlen(text);
    return Has(at, n) && std::memcmp(data_ + at, text, n) == 0;
  }
  uint32_t Be(std::size_t at, int n) const {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | data_[at + i];
    return v;
  }
  uint32_t Le(std::size_t at, int n) const {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | data_[at + i];
    return v;
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
};

ImageHeaderRead HeaderRefused(std::string why) {
  ImageHeaderRead read;
  read.refusal = std::move(why);
  return read;
}

ImageHeaderRead HeaderFound(ImageFormat format, uint64_t width, uint64_t height) {
  ImageHeaderRead read;
  read.header = ImageHeader{format, ImageHeaderSize{width, height}};
  return read;
}

// libpng takes IHDR only as the first chunk, so its size is at a fixed place.
ImageHeaderRead PngHeader(const HeaderBytes& b) {
  if (!b.Match(12, "IHDR") || !b.Has(16, 8)) return HeaderRefused("PNG without IHDR first");
  return HeaderFound(ImageFormat::kPng, b.Be(16, 4), b.Be(20, 4));
}

// As OpenCV's BMP reader: an OS/2 core header (12 bytes) holds 16-bit
// sizes, a Windows header (36 bytes or more) signed 32-bit ones, a negative
// height meaning rows stored top-down.
ImageHeaderRead BmpHeader(const HeaderBytes& b) {
  if (!b.Has(14, 4)) return HeaderRefused("BMP header cut short");
  const uint32_t info_size = b.Le(14, 4);
  if (info_size == 12) {
    if (!b.Has(18, 4)) return HeaderRefused("BMP header cut short");
    return HeaderFound(ImageFormat::kBmp, b.Le(18, 2), b.Le(20, 2));
  }
  if (info_size < 36 || info_size > INT32_MAX) {
    return HeaderRefused("BMP info header of " + std::to_string(info_size) + " bytes");
  }
  if (!b.Has(18, 8)) return HeaderRefused("BMP header cut short");
  const auto width = static_cast<int32_t>(b.Le(18, 4));
  const auto height = static_cast<int32_t>(b.Le(22, 4));
  if (width < 0 || height == INT32_MIN) return HeaderRefused("BMP of negative width or height");
  const int64_t rows = height < 0 ? -int64_t{height} : int64_t{height};
  return HeaderFound(ImageFormat::kBmp, static_cast<uint64_t>(width), static_cast<uint64_t>(rows));
}

// OpenCV takes a file as WebP when libwebp reads features from its first 32
// bytes, and sizes the picture from those features.
constexpr std::size_t kWebpSignatureBytes = 32;

bool WebpFeatures(const HeaderBytes& b, WebPBitstreamFeatures& features) {
  return b.Has(0, kWebpSignatureBytes) &&
         WebPGetFeatures(b.data(), kWebpSignatureBytes, &features) == VP8_STATUS_OK;
}

ImageHeaderRead FormatHeader(const HeaderBytes& b) {
  // OpenCV 4.6 tries its decoders in this order: BMP, Radiance HDR, JPEG,
  // WebP, Sun raster, PNM, PAM, PFM, TIFF, PNG, DICOM, JPEG 2000, OpenEXR,
  // GDAL. Each test below is that decoder's own signature test, in that
  // order; the PNG signature matches none of the signatures before it.
  if (b.Match(0, "BM")) return BmpHeader(b);
  if (b.Match(0, "#?RGBE") || b.Match(0, "#?RADIANCE")) return HeaderRefused("Radiance HDR");
  if (b.Match(0, "\xFF\xD8\xFF")) return ReadJpegHeader(b.data(), b.size());
  WebPBitstreamFeatures features;
  if (WebpFeatures(b, features)) {
    return HeaderFound(ImageFormat::kWebp, static_cast<uint64_t>(features.width),
                       static_cast<uint64_t>(features.height));
  }
  if (b.Match(0, "\x89PNG\r\n\x1a\n")) return PngHeader(b);
  return HeaderRefused("not a PNG, JPEG, BMP or WebP file");
}

}  // namespace

ImageHeaderRead ReadImageHeader(const unsigned char* data, std::size_t size) {
  ImageHeaderRead read = FormatHeader(HeaderBytes(data, size));
  if (read.header && (read.header->size.width == 0 || read.header->size.height == 0)) {
    return HeaderRefused("width or height 0");
  }
  return read;
}

const char* ImageFormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::kBmp:
      return "BMP";
    case ImageFormat::kJpeg:
      return "JPEG";
    case ImageFormat::kWebp:
      return "WebP";
    case ImageFormat::kPng:
      return "PNG";
  }
  return "?";
}

}  // namespace nuvexia::perception
