#include "base64_codec.h"

#include <openssl/evp.h>

#include <climits>
#include <stdexcept>

namespace nuvexia::perception {

std::string EncodeBase64(const unsigned char* bytes, std::size_t length) {
  const std::size_t encoded = 4 * ((length + 2) / 3);
  if (length > static_cast<std::size_t>(INT_MAX) || encoded >= static_cast<std::size_t>(INT_MAX)) {
    throw std::length_error("EncodeBase64: input too long");
  }
  std::vector<unsigned char> text(encoded + 1, 0);
  if (length > 0) EVP_EncodeBlock(text.data(), bytes, static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(text.data()), encoded);
}

std::optional<std::vector<unsigned char>> DecodeBase64(const std::string& text) {
  if (text.size() > kMaxBase64TextBytes) return std::nullopt;
  if (text.empty()) return std::vector<unsigned char>();
  // Three bytes per four characters, plus room for the block coder's last group.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3, 0);
  const int decoded =
      EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (decoded < 0) return std::nullopt;
  // The coder counts the bytes of "=" padding as zeros (after the trailing
  // white space it skips).
  std::size_t end = text.find_last_not_of(" \t\r\n");
  std::size_t padding = 0;
  while (end != std::string::npos && end > 0 && text[end] == '=') {
    ++padding;
    --end;
  }
  if (padding > 2) return std::nullopt;
  const std::size_t size = static_cast<std::size_t>(decoded);
  if (padding > size) return std::nullopt;
  bytes.resize(size - padding);
  return bytes;
}

}  // namespace nuvexia::perception
