#include "decoder_pixel_limit.h"

#include <cctype>
#include <cstdint>

#include "image_header.h"

namespace nuvexia::perception {
namespace {

// The cap OpenCV applies, or nullopt for text it would not take.
std::optional<uint64_t> OpenCvSizeValue(const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0 || digits > 18) return std::nullopt;
  const uint64_t number = std::stoull(text.substr(0, digits));
  const std::string suffix = text.substr(digits);
  if (suffix.empty()) return number;
  if (suffix == "KB" || suffix == "Kb" || suffix == "kb") return number << 10;
  if (suffix == "MB" || suffix == "Mb" || suffix == "mb") return number << 20;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> DecoderPixelLimitWarning(const char* value) {
  const std::string bound = std::to_string(kMaxRequestImagePixels);
  const std::string advice = ": OpenCV's own cap does not hold request images to " + bound +
                             " pixels; start the node with " + kDecoderPixelLimitVariable + "=" +
                             bound + " (scripts/run.sh does)";
  if (value == nullptr) return std::string(kDecoderPixelLimitVariable) + " is not set" + advice;
  const auto cap = OpenCvSizeValue(value);
  if (!cap) return std::string(kDecoderPixelLimitVariable) + " is not a number" + advice;
  if (*cap > kMaxRequestImagePixels) {
    return std::string(kDecoderPixelLimitVariable) + " is " + value + ", above " + bound + advice;
  }
  return std::nullopt;
}

}  // namespace nuvexia::perception
