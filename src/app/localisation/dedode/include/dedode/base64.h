// Base64 text of raw bytes.
#pragma once

#include <cstddef>
#include <string>

namespace nuvexia::perception::dedode {

// Standard alphabet, "=" padding, no line breaks: 4 * ceil(length / 3)
// characters. Throws std::length_error when that text (plus its terminator)
// would not fit a 32-bit signed length.
std::string Base64Encode(const unsigned char* bytes, std::size_t length);

}  // namespace nuvexia::perception::dedode
