#include "image_header.h"

#include <cctype>
#include <cstring>
#include <string>

namespace nuvexia::perception {
namespace {

// Bounds-checked reads over the file's bytes.
class Bytes {
 public:
  Bytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t size() const { return size_; }
  bool Has(std::size_t at, std::size_t n) const { return at <= size_ && n <= size_ - at; }
  bool Match(std::size_t at, const char* text) const {
    const std::size_t n = std::strlen(text);
    return Has(at, n) && std::memcmp(data_ + at, text, n) == 0;
  }
  unsigned char At(std::size_t at) const { return data_[at]; }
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

using Size = std::optional<ImageHeaderSize>;

Size Png(const Bytes& b) {
  if (!b.Match(0, "\x89PNG\r\n\x1a\n") || !b.Match(12, "IHDR") || !b.Has(16, 8)) return {};
  return ImageHeaderSize{b.Be(16, 4), b.Be(20, 4)};
}

bool IsJpegFrameMarker(unsigned char m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

Size Jpeg(const Bytes& b) {
  if (!b.Has(0, 2) || b.At(0) != 0xFF || b.At(1) != 0xD8) return {};
  std::size_t at = 2;
  while (b.Has(at, 2)) {
    if (b.At(at) != 0xFF) return {};
    const unsigned char marker = b.At(at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA || !b.Has(at + 2, 2)) return {};
    const std::size_t length = b.Be(at + 2, 2);
    if (length < 2) return {};
    if (IsJpegFrameMarker(marker)) {
      if (!b.Has(at + 5, 4)) return {};
      return ImageHeaderSize{b.Be(at + 7, 2), b.Be(at + 5, 2)};
    }
    at += 2 + length;
  }
  return {};
}

Size Bmp(const Bytes& b) {
  if (!b.Match(0, "BM") || !b.Has(14, 4)) return {};
  const uint32_t info_size = b.Le(14, 4);
  if (info_size == 12) {  // OS/2 core header
    if (!b.Has(18, 4)) return {};
    return ImageHeaderSize{b.Le(18, 2), b.Le(20, 2)};
  }
  if (!b.Has(18, 8)) return {};
  const int32_t width = static_cast<int32_t>(b.Le(18, 4));
  const int32_t height = static_cast<int32_t>(b.Le(22, 4));  // negative: top-down
  const auto magnitude = [](int32_t v) {
    return v < 0 ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(v))
                 : static_cast<uint64_t>(v);
  };
  return ImageHeaderSize{magnitude(width), magnitude(height)};
}

Size Webp(const Bytes& b) {
  if (!b.Match(0, "RIFF") || !b.Match(8, "WEBP")) return {};
  if (b.Match(12, "VP8 ") && b.Has(26, 4)) {
    return ImageHeaderSize{b.Le(26, 2) & 0x3FFFu, b.Le(28, 2) & 0x3FFFu};
  }
  if (b.Match(12, "VP8L") && b.Has(21, 4)) {
    const uint32_t bits = b.Le(21, 4);
    return ImageHeaderSize{(bits & 0x3FFFu) + 1, ((bits >> 14) & 0x3FFFu) + 1};
  }
  if (b.Match(12, "VP8X") && b.Has(24, 6)) {
    return ImageHeaderSize{uint64_t{b.Le(24, 3)} + 1, uint64_t{b.Le(27, 3)} + 1};
  }
  return {};
}

// The first image directory's ImageWidth (256) and ImageLength (257).
Size Tiff(const Bytes& b) {
  const bool little = b.Match(0, "II") && b.Has(2, 2) && b.At(2) == 42 && b.At(3) == 0;
  const bool big = b.Match(0, "MM") && b.Has(2, 2) && b.At(2) == 0 && b.At(3) == 42;
  if (!little && !big) return {};
  const auto read = [&](std::size_t at, int n) { return little ? b.Le(at, n) : b.Be(at, n); };
  if (!b.Has(4, 4)) return {};
  const std::size_t ifd = read(4, 4);
  if (!b.Has(ifd, 2)) return {};
  const std::size_t count = read(ifd, 2);
  std::optional<uint64_t> width;
  std::optional<uint64_t> height;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    if (!b.Has(entry, 12)) return {};
    const uint32_t tag = read(entry, 2);
    const uint32_t type = read(entry + 2, 2);
    if (tag != 256 && tag != 257) continue;
    uint64_t value = 0;
    if (type == 3) {
      value = read(entry + 8, 2);  // SHORT
    } else if (type == 4) {
      value = read(entry + 8, 4);  // LONG
    } else {
      return {};
    }
    (tag == 256 ? width : height) = value;
  }
  if (!width || !height) return {};
  return ImageHeaderSize{*width, *height};
}

// Netpbm: P1..P6 and PFM ("Pf", "PF") give width and height as the first two
// numbers after the magic (comments from "#" to the line end); PAM (P7) names
// them WIDTH and HEIGHT.
class HeaderText {
 public:
  HeaderText(const Bytes& b, std::size_t at) : b_(b), at_(at) {}
  std::optional<std::string> Token() {
    while (b_.Has(at_, 1)) {
      const unsigned char c = b_.At(at_);
      if (c == '#') {
        while (b_.Has(at_, 1) && b_.At(at_) != '\n') ++at_;
      } else if (std::isspace(c)) {
        ++at_;
      } else {
        break;
      }
    }
    std::string token;
    while (b_.Has(at_, 1) && !std::isspace(b_.At(at_)) && token.size() < 32) {
      token += static_cast<char>(b_.At(at_++));
    }
    if (token.empty()) return {};
    return token;
  }
  std::optional<uint64_t> Number() {
    const auto token = Token();
    if (!token || token->size() > 19) return {};
    uint64_t v = 0;
    for (char c : *token) {
      if (c < '0' || c > '9') return {};
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
  }

 private:
  const Bytes& b_;
  std::size_t at_;
};

Size Pnm(const Bytes& b) {
  if (!b.Has(0, 2) || b.At(0) != 'P') return {};
  const unsigned char kind = b.At(1);
  HeaderText text(b, 2);
  if ((kind >= '1' && kind <= '6') || kind == 'f' || kind == 'F') {
    const auto width = text.Number();
    const auto height = text.Number();
    if (!width || !height) return {};
    return ImageHeaderSize{*width, *height};
  }
  if (kind != '7') return {};
  std::optional<uint64_t> width;
  std::optional<uint64_t> height;
  for (int i = 0; i < 64; ++i) {
    const auto token = text.Token();
    if (!token || *token == "ENDHDR") break;
    if (*token == "WIDTH") width = text.Number();
    if (*token == "HEIGHT") height = text.Number();
  }
  if (!width || !height) return {};
  return ImageHeaderSize{*width, *height};
}

}  // namespace

std::optional<ImageHeaderSize> ReadImageHeaderSize(const unsigned char* data, std::size_t size) {
  const Bytes bytes(data, size);
  for (auto reader : {Png, Jpeg, Bmp, Webp, Tiff, Pnm}) {
    if (auto found = reader(bytes)) return found;
  }
  return std::nullopt;
}

}  // namespace nuvexia::perception
