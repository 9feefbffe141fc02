#include "decoder_warnings.h"

namespace nuvexia::perception {
namespace {

bool Printable(char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; }

}  // namespace

void DecoderWarnings::Add(const char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const char c = bytes[i];
    if (c != '\n') {
      if (tail_.size() < kMaxDecoderWarningLineBytes) tail_ += Printable(c) ? c : '?';
    } else if (!tail_.empty()) {
      last_ = std::move(tail_);
      tail_.clear();
    }
  }
  for (std::size_t i = 0; i < size; ++i) {
    const char c = bytes[i];
    if (lines_.size() >= kMaxDecoderWarningLines) {
      dropped_bytes_ += size - i;
      return;
    }
    if (c == '\n') {
      if (!partial_.empty()) lines_.push_back(std::move(partial_));
      partial_.clear();
    } else if (partial_.size() < kMaxDecoderWarningLineBytes) {
      partial_ += Printable(c) ? c : '?';
    } else {
      ++dropped_bytes_;
    }
  }
}

std::vector<std::string> DecoderWarnings::Lines() const {
  std::vector<std::string> lines = lines_;
  if (!partial_.empty() && lines.size() < kMaxDecoderWarningLines) lines.push_back(partial_);
  return lines;
}

}  // namespace nuvexia::perception
