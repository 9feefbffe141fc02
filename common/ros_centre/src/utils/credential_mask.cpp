#include "utils/credential_mask.h"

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

constexpr char kMasked[] = "***";
// The flags libcurl parses CURLOPT_URL with, so a text is read as a transfer
// would read it: a missing scheme is guessed, any scheme is taken.
constexpr unsigned int kTransferUrlFlags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;
// Words in a "name=" that make its value a secret.
constexpr const char* kSecretNameWords[] = {"pass", "pwd",  "secret",    "token",
                                            "key",  "auth", "credential"};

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

// One URL-looking text whose host part begins at `body` (after "scheme://",
// or 0 without a scheme).
std::string MaskUrlLike(const std::string& text, std::size_t body) {
  if (auto parsed = MaskParsedUrl(text)) return *parsed;
  const std::size_t at = text.rfind('@');
  if (at == std::string::npos || at < body) {
    // Without a scheme and refused by libcurl it is no URL.
    return body == 0 ? text : MaskQueryTail(text, body);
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

// Start of each "scheme://" in `text`, with the offset just after its "//".
// A scheme right after ':', '/' or '@' is taken as part of the URL before it
// (a password such as "pa://ss").
std::vector<std::pair<std::size_t, std::size_t>> SchemeStarts(const std::string& text) {
  std::vector<std::pair<std::size_t, std::size_t>> starts;
  for (std::size_t sep = text.find("://"); sep != std::string::npos;
       sep = text.find("://", sep + 3)) {
    std::size_t begin = sep;
    while (begin > 0 && IsSchemeChar(text[begin - 1])) --begin;
    const bool after_separator =
        begin == 0 || std::string(":/@").find(text[begin - 1]) == std::string::npos;
    if (begin < sep && after_separator && std::isalpha(static_cast<unsigned char>(text[begin]))) {
      starts.emplace_back(begin, sep + 3);
    }
  }
  return starts;
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

bool NamesASecret(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(std::begin(kSecretNameWords), std::end(kSecretNameWords),
                     [&](const char* word) { return name.find(word) != std::string::npos; });
}

// Values of "name=value" and "name:=value" whose name speaks of a secret,
// each up to the next '&'.
std::string MaskSecretAssignments(const std::string& text) {
  std::string out;
  std::size_t copied = 0;
  std::size_t equals = text.find('=');
  while (equals != std::string::npos) {
    std::size_t name_end = equals;
    if (name_end > copied && text[name_end - 1] == ':') --name_end;
    std::size_t name_begin = name_end;
    while (name_begin > copied && IsNameChar(text[name_begin - 1])) --name_begin;
    if (!NamesASecret(text.substr(name_begin, name_end - name_begin))) {
      equals = text.find('=', equals + 1);
      continue;
    }
    const std::size_t value_end = std::min(text.find('&', equals), text.size());
    out.append(text, copied, equals + 1 - copied);
    out += kMasked;
    copied = value_end;
    equals = text.find('=', value_end);
  }
  out.append(text, copied, std::string::npos);
  return out;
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
  return MaskSecretAssignments(out);
}

}  // namespace utils
}  // namespace perception
}  // namespace nuvexia
