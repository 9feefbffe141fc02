// Credentials after an HTTP authorization scheme that follows an
// authorization word, wherever they stand: "Authorization: Bearer x",
// "-H 'Proxy-Authorization: Basic x=='", "...:=Authorization: Bearer x" in a
// refused command-line argument, "{\"Authorization\": \"Basic x\"}". The
// scheme word stays. A Basic, Bearer, Negotiate or NTLM token is masked to
// its true end: its base64 or token68 characters and the '=' padding after
// them. Of Digest credentials only the value of "response" is masked; user
// name, realm, nonce and uri stay.
#include "credential_mask_text.h"

namespace nuvexia::perception::utils::masking {
namespace {

constexpr std::string_view kSchemes[] = {"basic", "bearer", "digest", "negotiate", "ntlm"};

// Whether the name before `word` (across blanks, quotes and one ':', '=' or
// ":=") is an authorization word ("Authorization", "X-Auth").
bool AfterAuthorizationWord(std::string_view text, std::size_t word) {
  std::size_t i = word;
  const auto skip_blanks = [&] {
    while (i > 0 && IsBlank(text[i - 1])) --i;
  };
  skip_blanks();
  if (i > 0 && IsQuote(text[i - 1])) --i;
  skip_blanks();
  if (i > 0 && text[i - 1] == '=') --i;
  if (i > 0 && text[i - 1] == ':') --i;
  skip_blanks();
  if (i > 0 && IsQuote(text[i - 1])) --i;
  const std::size_t name_end = i;
  while (i > 0 && IsNameChar(text[i - 1])) --i;
  return NamesAuthorization(text.substr(i, name_end - i));
}

// End of a token68 beginning at `i`: its characters, then '=' padding.
std::size_t TokenEnd(std::string_view text, std::size_t i) {
  while (i < text.size() && IsTokenChar(text[i])) ++i;
  while (i < text.size() && text[i] == '=') ++i;
  return i;
}

// Masks the value of the "response" parameter of Digest credentials that
// begin at `i`, looked for up to `line_end`. Returns where looking goes on:
// after that value, else the line's end.
std::size_t MaskDigestResponse(std::string_view text, std::size_t i, std::size_t line_end,
                               SpanMasker& out) {
  constexpr std::string_view kResponse = "response";
  for (std::size_t p = i; p + kResponse.size() < line_end; ++p) {
    const bool starts = p == i || IsBlank(text[p - 1]) || text[p - 1] == ',';
    if (!starts || !SameLetters(text.substr(p, kResponse.size()), kResponse)) continue;
    std::size_t v = p + kResponse.size();
    while (v < line_end && IsBlank(text[v])) ++v;
    if (v == line_end || text[v] != '=') continue;
    ++v;
    while (v < line_end && IsBlank(text[v])) ++v;
    if (v < line_end && text[v] == '"') {
      std::size_t close = v + 1;
      while (close < line_end && text[close] != '"') ++close;
      out.Mask(v + 1, close);
      return close;
    }
    std::size_t end = v;
    while (end < line_end && IsTokenChar(text[end])) ++end;
    out.Mask(v, end);
    return end;
  }
  return line_end;
}

}  // namespace

bool NamesAuthorization(std::string_view name) {
  std::size_t begin = name.size();
  while (begin > 0 && IsAlnum(name[begin - 1])) --begin;
  const std::string_view last = name.substr(begin);
  return SameLetters(last, "authorization") || SameLetters(last, "auth");
}

bool AuthSchemeAt(std::string_view text, std::size_t i, std::size_t& end) {
  if (i >= text.size() || !IsAlpha(text[i]) || (i > 0 && IsNameChar(text[i - 1]))) return false;
  const char first = ToLower(text[i]);
  if (first != 'b' && first != 'd' && first != 'n') return false;
  std::size_t word_end = i;
  while (word_end < text.size() && IsAlpha(text[word_end])) ++word_end;
  if (word_end == text.size() || !IsBlank(text[word_end])) return false;
  for (std::string_view scheme : kSchemes) {
    if (SameLetters(text.substr(i, word_end - i), scheme)) {
      end = word_end;
      return true;
    }
  }
  return false;
}

std::optional<std::string> MaskAuthorizationTokens(std::string_view text, Found* found) {
  SpanMasker out(text, found);
  std::size_t line_end = 0;  // of the line holding i, once asked for
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a word's start may begin a scheme.
    if (!IsAlpha(text[i]) || (i > 0 && IsNameChar(text[i - 1]))) continue;
    std::size_t word_end = 0;
    if (!AuthSchemeAt(text, i, word_end) || !AfterAuthorizationWord(text, i)) {
      while (i + 1 < text.size() && IsAlpha(text[i + 1])) ++i;
      continue;
    }
    std::size_t token = word_end;
    while (token < text.size() && IsBlank(text[token])) ++token;
    if (SameLetters(text.substr(i, word_end - i), "digest")) {
      if (line_end < token) {
        line_end = token;
        while (line_end < text.size() && !IsLineEnd(text[line_end])) ++line_end;
      }
      i = MaskDigestResponse(text, token, line_end, out);
      continue;
    }
    const std::size_t end = TokenEnd(text, token);
    out.Mask(token, end);
    i = end > i ? end - 1 : i;
  }
  return std::move(out).Finish();
}

}  // namespace nuvexia::perception::utils::masking
