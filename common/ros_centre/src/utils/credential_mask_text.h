// Parts of the credential masker shared by its source files: character
// classes, the writer that replaces spans, and the shape rules.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvexia::perception::utils::masking {

// What stands in the log where a secret stood.
inline constexpr char kMasked[] = "***";

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
inline bool IsSpace(char c) { return IsBlank(c) || IsLineEnd(c); }
inline bool IsQuote(char c) { return c == '"' || c == '\''; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
inline bool IsAlpha(char c) { return IsUpper(c) || IsLower(c); }
inline bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
inline char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
// Characters of a parameter, field or header name.
inline bool IsNameChar(char c) { return IsAlnum(c) || c == '_' || c == '-' || c == '.'; }
// Characters of a base64 or base64url text and of an HTTP token68, padding aside.
inline bool IsTokenChar(char c) {
  return IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}

// Whether `text` equals the lower-case `lower`, in any letter case.
inline bool SameLetters(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ToLower(text[i]) != lower[i]) return false;
  }
  return true;
}

// The texts a rule masked, for registering them (nullptr: not wanted).
using Found = std::vector<std::string>;

// Copies a text while replacing chosen spans, left to right, by kMasked.
class SpanMasker {
 public:
  explicit SpanMasker(std::string_view text, Found* found = nullptr) : text_(text), found_(found) {}

  // Replaces [begin, end); spans come in order and never overlap. An empty
  // span or one that is already kMasked is left as it stands.
  void Mask(std::size_t begin, std::size_t end) {
    if (end <= begin || text_.substr(begin, end - begin) == kMasked) return;
    if (!masked_) {
      out_.reserve(text_.size());
      masked_ = true;
    }
    if (found_ != nullptr) found_->emplace_back(text_.substr(begin, end - begin));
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
  Found* found_;
  std::string out_;
  std::size_t copied_ = 0;
  bool masked_ = false;
};

// NameSpeaksOfSecret without a copy of the name.
bool SpeaksOfSecret(std::string_view name);

// Whether the last part of `name` (split at non-alphanumerics) is
// "authorization" or "auth": a header that carries an authorization scheme.
bool NamesAuthorization(std::string_view name);

// Whether an HTTP authorization scheme whose credentials follow it (Basic,
// Bearer, Digest, Negotiate, NTLM) begins at `i` of `text`, followed by a
// blank; its end is stored in `end`.
bool AuthSchemeAt(std::string_view text, std::size_t i, std::size_t& end);

// The shape rules; each returns the masked text, or nullopt when it masked
// nothing, and adds what it masked to `found` when given.
// A URL's user and password, and "user:pass@host" without a scheme
// (credential_mask_logins.cpp).
std::optional<std::string> MaskLogins(std::string_view text, Found* found);
// The value of a name that speaks of a secret (credential_mask_assignments.cpp).
std::optional<std::string> MaskSecretValues(std::string_view text, Found* found);
// The credentials after an authorization scheme (credential_mask_tokens.cpp).
std::optional<std::string> MaskAuthorizationTokens(std::string_view text, Found* found);
// Secrets known by their own form: PEM private key blocks, JSON web tokens,
// AWS access key ids (credential_mask_keys.cpp).
std::optional<std::string> MaskKeyForms(std::string_view text, Found* found);

// `text` with all shape rules applied, registered values aside
// (credential_mask.cpp).
std::string MaskShapes(const std::string& text, Found* found);

}  // namespace nuvexia::perception::utils::masking
