// Bearer and basic tokens after an authorization word, wherever they stand:
// "Authorization: Bearer x", "-H 'Proxy-Authorization: Basic x'",
// "...:=Authorization: Bearer x" in a refused command-line argument. The
// word "Bearer" or "Basic" stays; the token after it is masked.
#include "credential_mask_text.h"

namespace nuvexia::perception::utils::masking {
namespace {

constexpr std::string_view kSchemes[] = {"bearer", "basic"};

bool SameLetters(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// Characters that end a token.
bool EndsToken(char c) { return IsSpace(c) || IsQuote(c) || c == '&' || c == ','; }

// Whether the name before `word` (across blanks and one ':', '=' or ":=")
// speaks of a secret ("Authorization", "X-Auth").
bool AfterAuthorizationWord(std::string_view text, std::size_t word) {
  std::size_t i = word;
  while (i > 0 && IsBlank(text[i - 1])) --i;
  if (i > 0 && text[i - 1] == '=') --i;
  if (i > 0 && text[i - 1] == ':') --i;
  while (i > 0 && IsBlank(text[i - 1])) --i;
  const std::size_t name_end = i;
  while (i > 0 && IsNameChar(text[i - 1])) --i;
  return SpeaksOfSecret(text.substr(i, name_end - i));
}

}  // namespace

std::optional<std::string> MaskAuthorizationTokens(std::string_view text) {
  SpanMasker out(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsAlpha(text[i]) || (i > 0 && IsNameChar(text[i - 1]))) continue;
    std::size_t word_end = i;
    while (word_end < text.size() && IsAlpha(text[word_end])) ++word_end;
    const std::string_view word = text.substr(i, word_end - i);
    const bool scheme = SameLetters(word, kSchemes[0]) || SameLetters(word, kSchemes[1]);
    if (!scheme || word_end == text.size() || !IsBlank(text[word_end]) ||
        !AfterAuthorizationWord(text, i)) {
      i = word_end - 1;
      continue;
    }
    std::size_t token = word_end;
    while (token < text.size() && IsBlank(text[token])) ++token;
    std::size_t end = token;
    while (end < text.size() && !EndsToken(text[end])) ++end;
    out.Mask(token, end);
    i = end > 0 ? end - 1 : 0;
  }
  return std::move(out).Finish();
}

}  // namespace nuvexia::perception::utils::masking
