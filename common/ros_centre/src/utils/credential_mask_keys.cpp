// Secrets known by their own form, wherever they stand:
// - a PEM private key block: everything between "-----BEGIN ... PRIVATE
//   KEY-----" and its END line (to the text's end when that is cut off);
//   the two marker lines stay;
// - a JSON web token: "eyJ<base64url>.eyJ<base64url>.<base64url>", whole;
// - an AWS access key id: "AKIA" or "ASIA" and 16 capitals or digits, whole.
#include "credential_mask_text.h"

namespace nuvexia::perception::utils::masking {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::string_view kPrivateKey = "PRIVATE KEY";

bool IsBase64UrlChar(char c) { return IsAlnum(c) || c == '-' || c == '_'; }

// The end of a PEM label's closing dashes when a "BEGIN/END <label>-----"
// naming a private key starts at `label`, else kNone.
std::size_t PrivateKeyLabelEnd(std::string_view text, std::size_t label) {
  std::size_t i = label;
  while (i < text.size() && (IsUpper(text[i]) || IsDigit(text[i]) || text[i] == ' ')) ++i;
  const std::string_view name = text.substr(label, i - label);
  if (name.size() < kPrivateKey.size() ||
      name.substr(name.size() - kPrivateKey.size()) != kPrivateKey ||
      text.substr(i, kDashes.size()) != kDashes) {
    return std::string_view::npos;
  }
  return i + kDashes.size();
}

// The end of a JSON web token beginning at `i`, or `i`.
std::size_t JwtEnd(std::string_view text, std::size_t i) {
  std::size_t j = i;
  for (int part = 0; part < 3; ++part) {
    if (part < 2 && text.substr(j, 3) != "eyJ") return i;
    const std::size_t begin = j;
    while (j < text.size() && IsBase64UrlChar(text[j])) ++j;
    if (part < 2 && (j == begin || j == text.size() || text[j] != '.')) return i;
    if (part < 2) ++j;
  }
  return j;
}

// The end of an AWS access key id beginning at `i`, or `i`.
std::size_t AccessKeyIdEnd(std::string_view text, std::size_t i) {
  const std::string_view prefix = text.substr(i, 4);
  if (prefix != "AKIA" && prefix != "ASIA") return i;
  std::size_t j = i + 4;
  while (j < text.size() && j < i + 20 && (IsUpper(text[j]) || IsDigit(text[j]))) ++j;
  if (j != i + 20 || (j < text.size() && IsAlnum(text[j]))) return i;
  return j;
}

}  // namespace

std::optional<std::string> MaskKeyForms(std::string_view text, Found* found) {
  SpanMasker out(text, found);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '-' && text.substr(i, kBegin.size()) == kBegin) {
      const std::size_t body = PrivateKeyLabelEnd(text, i + kBegin.size());
      if (body == std::string_view::npos) continue;
      std::size_t end = text.find(kEnd, body);
      if (end == std::string_view::npos) end = text.size();
      out.Mask(body, end);
      i = end > body ? end - 1 : body;
      continue;
    }
    // Tokens and key ids begin a word of their own.
    if (i > 0 && IsBase64UrlChar(text[i - 1])) continue;
    std::size_t end = i;
    if (c == 'e') end = JwtEnd(text, i);
    if (c == 'A') end = AccessKeyIdEnd(text, i);
    if (end > i) {
      out.Mask(i, end);
      i = end - 1;
    }
  }
  return std::move(out).Finish();
}

}  // namespace nuvexia::perception::utils::masking
