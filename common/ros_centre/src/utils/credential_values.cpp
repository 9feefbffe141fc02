// Secrets of whole values: a parameter's value, one command-line argument,
// one request field. Its bounds are known, so a URL's user-info is found
// whole however many blanks, '/' or '@' its password holds.
#include <cstdint>
#include <optional>

#include "credential_mask_text.h"
#include "utils/credential_mask.h"

namespace nuvexia::perception::utils {

namespace {

using masking::IsAlnum;
using masking::IsAlpha;
using masking::kMasked;

// Values longer than this are not searched for shapes to register: none of
// their spans could be registered whole past the registry's own limit, and
// the log's own masking still finds them in a line.
constexpr std::size_t kLongestSearched = 64 * 1024;

// The user-info of a URL value: [begin, end), with the ':' before its
// password at `colon` (npos without one).
struct UserInfo {
  std::size_t begin;
  std::size_t colon;
  std::size_t end;
};

bool EndsUserPart(char c) {
  return masking::IsSpace(c) || c == '/' || c == '?' || c == '#' || c == '[' || c == ']';
}

// Where the user-info of "scheme://..." begins: after "://" (0 without a
// scheme).
std::size_t UserInfoBegin(std::string_view value) {
  if (value.empty() || !IsAlpha(value[0])) return 0;
  std::size_t i = 1;
  while (i < value.size() &&
         (IsAlnum(value[i]) || value[i] == '+' || value[i] == '-' || value[i] == '.')) {
    ++i;
  }
  return value.substr(i, 3) == "://" ? i + 3 : 0;
}

// The user-info of a URL value that ends at the '@' at `at`; its user part
// holds no blank, '/', '?', '#' or bracket (then the '@' belongs to a path or
// query: "http://h/x?to=a@b"). Without a scheme, "user:pass@host" as in free
// text: a password that spans no blank, bracket or quote, and is no port
// number.
std::optional<UserInfo> UserInfoEndingAt(std::string_view value, std::size_t at) {
  const std::size_t begin = UserInfoBegin(value);
  if (at == std::string_view::npos || at < begin) return std::nullopt;
  std::size_t colon = begin;
  while (colon < at && value[colon] != ':') {
    if (EndsUserPart(value[colon])) return std::nullopt;
    ++colon;
  }
  if (begin > 0) return UserInfo{begin, colon < at ? colon : std::string_view::npos, at};
  // Without a scheme.
  if (colon == 0 || colon >= at) return std::nullopt;
  const std::string_view password = value.substr(colon + 1, at - colon - 1);
  if (password.empty() || password[0] == '/' || password[0] == '=' ||
      password.find_first_of(" \t\r\n()[]{}<>'\"`") != std::string_view::npos ||
      password.find_first_not_of("0123456789") == std::string_view::npos) {
    return std::nullopt;
  }
  return UserInfo{0, colon, at};
}

// The user-info as the log shows it masked: it runs to the value's last '@',
// so that a password holding blanks, '/' or '@' is hidden whole.
std::optional<UserInfo> UserInfoOf(std::string_view value) {
  return UserInfoEndingAt(value, value.rfind('@'));
}

// The readings of a URL value's user-info: the authority's, which ends at
// the first '/', '?' or '#' after "scheme://" (RFC 3986: "...@host/x?to=a@b"
// holds the login before "host"), and, where it differs, the one to the
// value's last '@' (a password holding a raw '/' or '#').
std::vector<UserInfo> UserInfoReadings(std::string_view value) {
  std::vector<UserInfo> readings;
  const std::size_t authority_end = value.find_first_of("/?#", UserInfoBegin(value));
  const std::size_t in_authority = value.substr(0, authority_end).rfind('@');
  if (const auto info = UserInfoEndingAt(value, in_authority)) readings.push_back(*info);
  const std::size_t last = value.rfind('@');
  if (last != in_authority) {
    if (const auto info = UserInfoEndingAt(value, last)) readings.push_back(*info);
  }
  return readings;
}

int HexValue(char c) {
  if (masking::IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Every byte but the unreserved characters of RFC 3986 as "%XX".
std::string PercentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    if (IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// Standard base64 without its '=' padding, which carries nothing of the text.
std::string Base64(std::string_view text) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += kDigits[(bits >> held) & 63];
    }
  }
  if (held > 0) out += kDigits[(bits << (6 - held)) & 63];
  return out;
}

// The user-info and the forms a library may print it in; a user name
// without a password is no secret by value (the shapes mask it in its URL).
void AddUserInfoForms(std::string_view value, const UserInfo& info, std::vector<std::string>& out) {
  if (info.colon == std::string_view::npos || info.colon + 1 >= info.end) return;
  const std::string_view raw = value.substr(info.begin, info.end - info.begin);
  out.emplace_back(raw);
  out.push_back(PercentDecoded(raw));
  const std::string user = PercentDecoded(value.substr(info.begin, info.colon - info.begin));
  const std::string_view password = value.substr(info.colon + 1, info.end - info.colon - 1);
  const std::string plain = PercentDecoded(password);
  out.emplace_back(password);
  out.push_back(plain);
  out.push_back(PercentEncoded(plain));
  out.push_back(Base64(user + ":" + plain));
  out.push_back(Base64(plain));
}

// The pieces of what the shape rules masked that are the value's own text
// (a later round may mask a span holding an earlier "***").
void AddShapeFinds(const std::string& value, std::vector<std::string>& out) {
  if (value.size() > kLongestSearched) return;
  masking::Found found;
  masking::MaskShapes(value, &found);
  const std::string_view masked(kMasked);
  for (std::string_view text : found) {
    for (std::size_t at = text.find(masked); at != std::string_view::npos; at = text.find(masked)) {
      if (at > 0) out.emplace_back(text.substr(0, at));
      text.remove_prefix(at + masked.size());
    }
    if (!text.empty()) out.emplace_back(text);
  }
}

}  // namespace

std::vector<std::string> SecretsOfValue(const std::string& name, const std::string& value) {
  std::vector<std::string> secrets;
  if (value.empty()) return secrets;
  if (NameSpeaksOfSecret(name)) {
    secrets.push_back(value);
    return secrets;
  }
  std::string rest = value;
  const std::vector<UserInfo> readings = UserInfoReadings(value);
  for (const UserInfo& info : readings) AddUserInfoForms(value, info, secrets);
  // The longest reading is masked before the shapes are looked for.
  if (!readings.empty()) {
    rest.replace(readings.back().begin, readings.back().end - readings.back().begin, kMasked);
  }
  AddShapeFinds(rest, secrets);
  return secrets;
}

void RegisterValueSecrets(const std::string& name, const std::string& value) {
  ProcessSecrets().Register(SecretsOfValue(name, value));
}

std::string MaskNamedValue(const std::string& name, const std::string& value) {
  if (NameSpeaksOfSecret(name)) return kMasked;
  std::string shown = value;
  if (const std::optional<UserInfo> info = UserInfoOf(value)) {
    shown.replace(info->begin, info->end - info->begin, kMasked);
  }
  return MaskCredentials(shown);
}

}  // namespace nuvexia::perception::utils
