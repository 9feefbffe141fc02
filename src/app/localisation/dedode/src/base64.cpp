#include "dedode/base64.h"

#include <openssl/evp.h>

#include <climits>
#include <stdexcept>
#include <vector>

namespace nuvexia::perception::dedode {

std::string Base64Encode(const unsigned char* bytes, std::size_t length) {
  const std::size_t encoded = 4 * ((length + 2) / 3);
  if (length > static_cast<std::size_t>(INT_MAX) ||
      encoded + 1 > static_cast<std::size_t>(INT_MAX)) {
    throw std::length_error("Base64Encode: input too long");
  }
  std::vector<unsigned char> text(encoded + 1, 0);
  if (length > 0) EVP_EncodeBlock(text.data(), bytes, static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(text.data()));
}

}  // namespace nuvexia::perception::dedode
