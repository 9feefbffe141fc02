#include "utils/credential_mask.h"

#include "credential_mask_assignments.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

namespace nuvexia {
namespace perception {
namespace utils {

namespace {

using masking::kMasked;

// The flags libcurl parses CURLOPT_URL with, so a text is read as a transfer
// would read it: a missing scheme is guessed, any scheme is taken.
constexpr unsigned int kTransferUrlFlags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;
using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> UrlPart(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK) return std::nullopt;
  std::string text = value != nullptr ? value : "";
  curl_free(value);
  return text;
}

// "a=1&b&c=2" -> "a=***&***&c=***": values masked, items without a name too.
std::string MaskFormValues(const std::string& form) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(form.find('&', start), form.size());
    const std::size_t equals = form.find('=', start);
    if (end > start) {
      if (equals < end) out.append(form, start, equals + 1 - start);
      out += kMasked;
    }
    if (end == form.size()) return out;
    out += '&';
    start = end + 1;
  }
}

// `text` as libcurl reads it for a transfer, rewritten by libcurl with login,
// query values and fragment values masked; unchanged when it holds none.
// nullopt when libcurl refuses it, or when an '@' after the host leaves in
// doubt where a raw password ends.
std::optional<std::string> MaskParsedUrl(const std::string& text) {
  UrlHandle url(curl_url(), &curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), kTransferUrlFlags) != CURLUE_OK)
    return std::nullopt;
  for (CURLUPart part : {CURLUPART_PATH, CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
    const auto value = UrlPart(url.get(), part);
    if (value && value->find('@') != std::string::npos) return std::nullopt;
  }
  bool masked = false;
  if (UrlPart(url.get(), CURLUPART_USER) || UrlPart(url.get(), CURLUPART_PASSWORD) ||
      UrlPart(url.get(), CURLUPART_OPTIONS)) {
    curl_url_set(url.get(), CURLUPART_USER, kMasked, 0);
    curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_OPTIONS, nullptr, 0);
    masked = true;
  }
  for (CURLUPart part : {CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
    if (const auto value = UrlPart(url.get(), part)) {
      curl_url_set(url.get(), part, MaskFormValues(*value).c_str(), 0);
      masked = true;
    }
  }
  if (!masked) return text;
  // Should libcurl fail to write it back, nothing of it is shown.
  return UrlPart(url.get(), CURLUPART_URL).value_or(kMasked);
}

// Text after the first '?' or '#' at or after `from` masked as a query.
std::string MaskQueryTail(const std::string& text, std::size_t from) {
  const std::size_t mark = text.find_first_of("?#", from);
  if (mark == std::string::npos) return text;
  return text.substr(0, mark + 1) + MaskFormValues(text.substr(mark + 1));
}

// A refused "scheme://user:pass" with no host after it (a value cut short,
// say by a YAML comment): what follows the first ':' of the part before any
// '/', '?', '#' or blank is no port number.
bool IsLoginWithoutHost(const std::string& text, std::size_t body) {
  const std::size_t authority_end = std::min(text.find_first_of("/?#", body), text.size());
  std::size_t colon = body;
  if (colon < authority_end && text[colon] == '[') colon = text.find(']', colon);  // IPv6 host
  colon = colon == std::string::npos ? std::string::npos : text.find(':', colon);
  if (colon == std::string::npos || colon >= authority_end) return false;
  const std::size_t port_end = std::min(text.find_first_of(" \t\r\n", colon), authority_end);
  const std::string port = text.substr(colon + 1, port_end - colon - 1);
  return port.empty() || !std::all_of(port.begin(), port.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
}

// One URL-looking text whose host part begins at `body` (after "scheme://",
// or 0 without a scheme).
std::string MaskUrlLike(const std::string& text, std::size_t body) {
  if (auto parsed = MaskParsedUrl(text)) return *parsed;
  const std::size_t at = text.rfind('@');
  if (at == std::string::npos || at < body) {
    // Without a scheme and refused by libcurl it is no URL.
    if (body == 0) return text;
    // A login with no host after it is masked to the end.
    if (IsLoginWithoutHost(text, body)) return text.substr(0, body) + kMasked;
    return MaskQueryTail(text, body);
  }
  // A raw password may hold any delimiter: all up to the last '@' is login.
  const std::string masked_login = std::string(kMasked) + '@';
  const std::string rest = text.substr(0, body) + masked_login + text.substr(at + 1);
  if (auto parsed = MaskParsedUrl(rest)) return *parsed;
  return MaskQueryTail(rest, body + masked_login.size());
}

bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Whether `between`, the text from just after one URL's "scheme://" to a
// later "scheme://", may still be that URL's "user:pass", which a raw
// password lets hold any delimiter but '@': then the later one is part of
// the password ("http://user:pa_ss://w@host", "http://user:p/ss://w@host").
bool InsideLogin(const std::string& between) {
  return between.find(':') != std::string::npos &&
         between.find_first_of("@ \t\r\n") == std::string::npos;
}

// Start of the word that holds `at`: after the last blank, quote or bracket.
std::size_t WordStart(const std::string& text, std::size_t at) {
  if (at == 0) return 0;
  const std::size_t before = text.find_last_of(" \t\r\n'\"[(<{,=", at - 1);
  return before == std::string::npos ? 0 : before + 1;
}

// Start of each URL in `text`, with the offset of its host part: just after
// its "scheme://", or the start itself for a URL without a scheme whose
// login holds "://" ("user:pa_ss://w@host").
// After a first URL, a scheme right after ':' or '@', or inside that URL's
// login, is taken as part of it (a password such as "pa://ss"). Before the
// first, any "scheme://" starts one, also right after a directory ("/etc/
// http://u:p@h" from a file name joined to a folder).
std::vector<std::pair<std::size_t, std::size_t>> SchemeStarts(const std::string& text) {
  std::vector<std::pair<std::size_t, std::size_t>> starts;
  for (std::size_t sep = text.find("://"); sep != std::string::npos;
       sep = text.find("://", sep + 3)) {
    std::size_t begin = sep;
    while (begin > 0 && IsSchemeChar(text[begin - 1])) --begin;
    if (begin == sep || !std::isalpha(static_cast<unsigned char>(text[begin]))) continue;
    if (starts.empty()) {
      const std::size_t word = WordStart(text, begin);
      if (word < begin && InsideLogin(text.substr(word, begin - word))) {
        starts.emplace_back(word, word);
        continue;
      }
    } else {
      const std::size_t body = starts.back().second;
      if (text[begin - 1] == ':' || text[begin - 1] == '@') continue;
      if (InsideLogin(text.substr(body, begin - body))) continue;
    }
    starts.emplace_back(begin, sep + 3);
  }
  return starts;
}

}  // namespace

std::string MaskCredentials(const std::string& text) {
  // Each "scheme://" begins a URL that runs to the next one; text before the
  // first may be a URL without a scheme.
  const auto starts = SchemeStarts(text);
  const std::size_t first = starts.empty() ? text.size() : starts.front().first;
  std::string out = MaskUrlLike(text.substr(0, first), 0);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t begin = starts[i].first;
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1].first : text.size();
    out += MaskUrlLike(text.substr(begin, end - begin), starts[i].second - begin);
  }
  return masking::MaskSecretAssignments(out);
}

std::string MaskNamedValue(const std::string& name, const std::string& value) {
  return NameSpeaksOfSecret(name) ? kMasked : MaskCredentials(value);
}

}  // namespace utils
}  // namespace perception
}  // namespace nuvexia
