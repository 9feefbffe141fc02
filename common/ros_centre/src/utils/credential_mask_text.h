// Parts of the credential masker shared by its source files: character
// classes, the writer that replaces spans, and the three rules.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nuvexia::perception::utils::masking {

// What stands in the log where a secret stood.
inline constexpr char kMasked[] = "***";

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
inline bool IsSpace(char c) { return IsBlank(c) || IsLineEnd(c); }
inline bool IsQuote(char c) { return c == '"' || c == '\''; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
// Characters of a parameter, field or header name.
inline bool IsNameChar(char c) { return IsAlnum(c) || c == '_' || c == '-' || c == '.'; }

// Copies a text while replacing chosen spans, left to right, by kMasked.
class SpanMasker {
 public:
  explicit SpanMasker(std::string_view text) : text_(text) {}

  // Replaces [begin, end); spans come in order and never overlap. An empty
  // span or one that is already kMasked is left as it stands.
  void Mask(std::size_t begin, std::size_t end) {
    if (end <= begin || text_.substr(begin, end - begin) == kMasked) return;
    if (!masked_) {
      out_.reserve(text_.size());
      masked_ = true;
    }
    out_.append(text_.substr(copied_, begin - copied_));
    out_ += kMasked;
    copied_ = end;
  }
  // Where the text is still copied as it stands: no span may begin before.
  std::size_t copied() const { return copied_; }
  // The masked text, or nullopt when no span was masked.
  std::optional<std::string> Finish() && {
    if (!masked_) return std::nullopt;
    out_.append(text_.substr(copied_));
    return std::move(out_);
  }

 private:
  std::string_view text_;
  std::string out_;
  std::size_t copied_ = 0;
  bool masked_ = false;
};

// NameSpeaksOfSecret without a copy of the name.
bool SpeaksOfSecret(std::string_view name);

// The rules; each returns the masked text, or nullopt when it masked nothing.
// A URL's user and password, and the login of a "user:pass@host" without a
// scheme (credential_mask_logins.cpp).
std::optional<std::string> MaskLogins(std::string_view text);
// The value of a name that speaks of a secret (credential_mask_assignments.cpp).
std::optional<std::string> MaskSecretValues(std::string_view text);
// A bearer or basic token after an authorization word (credential_mask_tokens.cpp).
std::optional<std::string> MaskAuthorizationTokens(std::string_view text);

}  // namespace nuvexia::perception::utils::masking
