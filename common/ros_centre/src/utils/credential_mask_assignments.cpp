#include "credential_mask_assignments.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "utils/credential_mask.h"

namespace nuvexia::perception::utils {

namespace {

constexpr std::size_t kNone = std::string::npos;
// Words that make a name speak of a secret wherever they stand in it.
constexpr const char* kSecretNameWords[] = {"pass", "pwd",        "secret",    "token",
                                            "key",  "credential", "signature", "auth"};
// Short words that do so only as a whole part of the name ("sig",
// "x-amz-sig"), since inside a word they mean nothing ("signal", "design").
constexpr const char* kSecretNameParts[] = {"sig"};

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

bool IsQuote(char c) { return c == '"' || c == '\''; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool HasSecretPart(const std::string& name) {
  std::size_t begin = 0;
  while (begin < name.size()) {
    std::size_t end = begin;
    while (end < name.size() && std::isalnum(static_cast<unsigned char>(name[end]))) ++end;
    const std::string part = name.substr(begin, end - begin);
    if (std::find(std::begin(kSecretNameParts), std::end(kSecretNameParts), part) !=
        std::end(kSecretNameParts)) {
      return true;
    }
    begin = end + 1;
  }
  return false;
}

// Start of the name that ends at `end` (exclusive), not reaching before `floor`.
std::size_t NameStart(const std::string& text, std::size_t floor, std::size_t end) {
  std::size_t begin = end;
  while (begin > floor && IsNameChar(text[begin - 1])) --begin;
  return begin;
}

// Whether a name starting at `begin` stands where a YAML or header key
// stands: first on its line or in a quoted text (after blanks), or after
// '{', '[' or ',' of a flow collection. Elsewhere "name: text" is prose
// ("first invalid key: x").
bool StandsAsKey(const std::string& text, std::size_t begin) {
  while (begin > 0 && IsBlank(text[begin - 1])) --begin;
  return begin == 0 || std::string("\r\n{[,\"'").find(text[begin - 1]) != kNone;
}

// Where the value of the assignment whose separator stands at `at` begins,
// when its name speaks of a secret:
//   name=value  name:=value          (forms, command-line arguments)
//   name: value "name": value 'name':value   (YAML, JSON, HTTP headers)
// An unquoted name needs a blank after its ':', so that "host:port" and
// "scheme://" are no assignments, and must stand as a key (StandsAsKey).
std::optional<std::size_t> SecretValueStart(const std::string& text, std::size_t floor,
                                            std::size_t at) {
  std::size_t name_end = at;
  std::size_t value = at + 1;
  bool needs_blank = false;
  if (text[at] == '=') {
    if (name_end > floor && text[name_end - 1] == ':') --name_end;
  } else {
    if (value < text.size() && text[value] == '=') return std::nullopt;  // ":=" at its '='
    if (name_end > floor + 1 && IsQuote(text[name_end - 1])) {
      const std::size_t close = name_end - 1;
      const std::size_t open = text.rfind(text[close], close - 1);
      if (open == kNone || open < floor) return std::nullopt;
      if (!NameSpeaksOfSecret(text.substr(open + 1, close - open - 1))) return std::nullopt;
      while (value < text.size() && IsBlank(text[value])) ++value;
      return value;
    }
    needs_blank = true;
  }
  const std::size_t name_begin = NameStart(text, floor, name_end);
  if (!NameSpeaksOfSecret(text.substr(name_begin, name_end - name_begin))) return std::nullopt;
  if (needs_blank &&
      (value >= text.size() || !IsBlank(text[value]) || !StandsAsKey(text, name_begin))) {
    return std::nullopt;
  }
  while (value < text.size() && IsBlank(text[value])) ++value;
  return value;
}

// End of a value beginning at `value`: a quoted one ends before its closing
// quote, any other at the next '&' or line end.
std::size_t ValueEnd(const std::string& text, std::size_t value) {
  if (value < text.size() && IsQuote(text[value])) {
    for (std::size_t i = value + 1; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == text[value]) {
        return i;
      }
    }
  }
  return std::min(text.find_first_of("&\r\n", value), text.size());
}

}  // namespace

bool NameSpeaksOfSecret(const std::string& name) {
  const std::string lower = Lower(name);
  return std::any_of(std::begin(kSecretNameWords), std::end(kSecretNameWords),
                     [&](const char* word) { return lower.find(word) != kNone; }) ||
         HasSecretPart(lower);
}

namespace masking {

std::string MaskSecretAssignments(const std::string& text) {
  std::string out;
  std::size_t copied = 0;
  std::size_t at = text.find_first_of("=:");
  while (at != kNone) {
    const auto value = SecretValueStart(text, copied, at);
    if (!value) {
      at = text.find_first_of("=:", at + 1);
      continue;
    }
    // A quoted value keeps its quotes.
    const std::size_t begin = *value < text.size() && IsQuote(text[*value]) ? *value + 1 : *value;
    const std::size_t end = ValueEnd(text, *value);
    if (end == begin) {  // nothing to hide
      at = text.find_first_of("=:", at + 1);
      continue;
    }
    out.append(text, copied, begin - copied);
    out += kMasked;
    copied = end;
    at = text.find_first_of("=:", end);
  }
  out.append(text, copied, kNone);
  return out;
}

}  // namespace masking
}  // namespace nuvexia::perception::utils
