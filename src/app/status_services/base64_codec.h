// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks) through
// OpenSSL's block coder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace nuvexia::perception {

// Texts longer than this are refused before decoding.
inline constexpr std::size_t kMaxBase64TextBytes = std::size_t{32} << 20;

// The text of `length` bytes; throws std::length_error beyond what the coder
// can take (2^31 bytes of text).
std::string EncodeBase64(const unsigned char* bytes, std::size_t length);

// The decoded bytes (without the bytes the closing "=" stand for), or nullopt
// for text the decoder refuses (a character outside the alphabet, a length
// that is not a multiple of 4) and for text over kMaxBase64TextBytes.
std::optional<std::vector<unsigned char>> DecodeBase64(const std::string& text);

}  // namespace nuvexia::perception
