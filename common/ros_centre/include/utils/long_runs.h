// Long runs of base64 characters (an image in a request) set aside while a
// YAML reader reads the rest: yaml-cpp scans a long scalar at a few MB a
// second, and such a run is one scalar's text whatever surrounds it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nuvexia::perception::utils {

// Characters of base64 and base64url text, padding included.
inline bool IsBase64Char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=' || c == '-' || c == '_' || c == '.';
}

// The end of the run of base64 characters that begins at `begin`.
inline std::size_t Base64RunEnd(std::string_view text, std::size_t begin) {
  std::size_t end = begin;
  while (end < text.size() && IsBase64Char(text[end])) ++end;
  return end;
}

// A text with each run of base64 characters longer than `longest` (and not
// after a backslash, where it could continue an escape) replaced by a marker
// of base64 characters that occurs nowhere else in it; Restored() puts the
// runs back into a scalar read from it. Linear in the text's length.
class LongRunsAside {
 public:
  LongRunsAside(std::string_view text, std::size_t longest) {
    // A marker prefix the text does not hold (more 'q's than follow any
    // "LongRun0" in it), so that no text of the caller's own is taken for a
    // marker.
    constexpr std::string_view kStem = "LongRun0";
    std::size_t most = 0;
    for (std::size_t at = text.find(kStem); at != std::string_view::npos;
         at = text.find(kStem, at + kStem.size())) {
      std::size_t q = at + kStem.size();
      while (q < text.size() && text[q] == 'q') ++q;
      most = std::max(most, q - at - kStem.size());
    }
    marker_ = std::string(kStem) + std::string(most + 1, 'q') + 'Z';
    text_.reserve(text.size() < 2 * longest ? text.size() : 2 * longest);
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t end = Base64RunEnd(text, i);
      if (end - i > longest && (i == 0 || text[i - 1] != '\\')) {
        text_ += marker_ + std::to_string(runs_.size()) + 'Z';
        runs_.push_back(text.substr(i, end - i));
      } else {
        text_.append(text.substr(i, end - i));
      }
      if (end < text.size()) text_ += text[end];
      i = end + 1;
    }
  }

  // The text to read, with markers in place of the long runs.
  const std::string& text() const { return text_; }

  // `scalar` (read from text()) with each marker replaced by its run.
  std::string Restored(const std::string& scalar) const {
    if (runs_.empty() || scalar.find(marker_) == std::string::npos) return scalar;
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = scalar.find(marker_); at != std::string::npos;
         at = scalar.find(marker_, copied)) {
      std::size_t digits = at + marker_.size();
      std::size_t index = 0;
      while (digits < scalar.size() && scalar[digits] >= '0' && scalar[digits] <= '9') {
        index = index * 10 + static_cast<std::size_t>(scalar[digits] - '0');
        ++digits;
      }
      if (digits >= scalar.size() || scalar[digits] != 'Z' || index >= runs_.size()) {
        out.append(scalar, copied, digits - copied);
        copied = digits;
        continue;
      }
      out.append(scalar, copied, at - copied);
      out.append(runs_[index]);
      copied = digits + 1;
    }
    out.append(scalar, copied, std::string::npos);
    return out;
  }

 private:
  std::string marker_;
  std::string text_;
  std::vector<std::string_view> runs_;  // views of the caller's text
};

}  // namespace nuvexia::perception::utils
