// Values of names that speak of a secret, in the forms parameters, command
// lines, forms, INI and TOML files, YAML, JSON and HTTP headers give them:
//   name=value  name:=value  name = value   anywhere
//   name: value  name : value               where a key stands (StandsAsKey)
//   "name": value  'name' : value           anywhere (JSON, quoted YAML)
// A value ends at its field's end (ValueEnd). A YAML value may go on over
// the lines below its key that are indented deeper: a plain scalar's
// continuation lines, a block scalar ("secret: >-"), or the whole value
// when nothing stands after the ':'.
//
// The text is read once from left to right: each separator is looked at
// once, names are read back only to the previous separator or masked span,
// and a masked value is skipped, so the time is linear in the text's length.
#include <algorithm>
#include <optional>

#include "credential_mask_text.h"
#include "utils/credential_mask.h"

namespace nuvexia::perception::utils {

namespace {

using masking::IsAlnum;
using masking::IsBlank;
using masking::IsDigit;
using masking::IsLineEnd;
using masking::IsLower;
using masking::IsNameChar;
using masking::IsQuote;
using masking::IsSpace;
using masking::IsUpper;

constexpr std::size_t kNone = std::string_view::npos;

// A name whose last part ends with one of these speaks of a secret
// ("db_password", "PGPASSWORD", "accesstoken", "client_secret").
constexpr std::string_view kSecretEndings[] = {"password",  "passwd",        "passphrase",
                                               "secret",    "token",         "credential",
                                               "signature", "authorization", "apikey"};
// A last part that is one of these does too ("api_key", "x-amz-sig", "wifi_psk").
constexpr std::string_view kSecretWords[] = {"pass", "pwd",   "key",       "sig",    "auth",
                                             "psk",  "oauth", "sessionid", "sessid", "jwt"};
// Short words of kSecretWords that are secret fused to one of these prefixes
// ("DBPASS", "SECRETKEY", "APIKEY"), but not to others ("bypass", "monkey").
constexpr std::string_view kShortWords[] = {"pass", "pwd", "key", "sig", "psk", "auth"};
constexpr std::string_view kFusedPrefixes[] = {
    "api",   "access", "secret", "private", "priv", "db",  "pg",   "mysql", "admin",
    "root",  "user",   "client", "master",  "app",  "ssh", "wifi", "wpa",   "sign",
    "basic", "http",   "proxy",  "session", "hmac", "aes", "enc",  "pass",  "x"};

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool IsSecretWordAsIs(std::string_view word) {
  for (std::string_view ending : kSecretEndings) {
    if (EndsWith(word, ending)) return true;
  }
  for (std::string_view exact : kSecretWords) {
    if (word == exact) return true;
  }
  for (std::string_view shorter : kShortWords) {
    if (!EndsWith(word, shorter)) continue;
    const std::string_view prefix = word.substr(0, word.size() - shorter.size());
    for (std::string_view fused : kFusedPrefixes) {
      if (prefix == fused) return true;
    }
  }
  return false;
}

// Whether a lower-case word, trailing digits ("password1") and a plural 's'
// ("api_keys") aside, speaks of a secret.
bool IsSecretWord(std::string_view word) {
  while (!word.empty() && IsDigit(word.back())) word.remove_suffix(1);
  if (word.empty()) return false;
  if (IsSecretWordAsIs(word)) return true;
  return word.back() == 's' && IsSecretWordAsIs(word.substr(0, word.size() - 1));
}

// Whether a new part begins at `i`: after a lower-case letter or digit
// ("apiKey"), or at the last capital of a run followed by a lower-case
// letter ("APIKey" -> "API", "Key").
bool PartBreaksAt(std::string_view name, std::size_t i) {
  if (i == 0 || !IsUpper(name[i])) return false;
  if (IsLower(name[i - 1]) || IsDigit(name[i - 1])) return true;
  return IsUpper(name[i - 1]) && i + 1 < name.size() && IsLower(name[i + 1]);
}

}  // namespace

bool NameSpeaksOfSecret(const std::string& name) { return masking::SpeaksOfSecret(name); }

namespace masking {

// The last part of the name (split at non-alphanumerics and case changes),
// or its last two parts joined ("session_id"), is a secret word. So
// "api_key", "X-Amz-Signature", "WPA_PASSPHRASE" and "Cookie sessionid"
// speak of a secret; "key_frame_id", "auth_mode", "token_count" and "monkey"
// do not.
bool SpeaksOfSecret(std::string_view name) {
  // The last two parts, lower case; only a part's last kLongest characters
  // can matter (no secret word or fusion is longer).
  constexpr std::size_t kLongest = 32;
  std::string_view parts[2];
  bool open = false;  // whether parts[1] is still growing
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!IsAlnum(name[i])) {
      open = false;
      continue;
    }
    if (!open || PartBreaksAt(name, i)) {
      parts[0] = parts[1];
      parts[1] = name.substr(i, 0);
      open = true;
    }
    parts[1] = std::string_view(parts[1].data(), parts[1].size() + 1);
  }
  if (parts[1].empty()) return false;
  char joined[2 * kLongest];
  std::size_t length = 0;
  for (const std::string_view part : parts) {
    const std::string_view tail = part.substr(part.size() > kLongest ? part.size() - kLongest : 0);
    for (const char c : tail) joined[length++] = ToLower(c);
  }
  const std::size_t last = std::min(parts[1].size(), kLongest);
  if (IsSecretWord(std::string_view(joined + length - last, last))) return true;
  return !parts[0].empty() && IsSecretWord(std::string_view(joined, length));
}

namespace {

// Where a key's value is found and how far it may run.
struct Key {
  std::size_t name_begin = 0;  // the name, or its opening quote
  std::size_t name_end = 0;    // after the name, or its closing quote
  std::size_t value = 0;       // first character after the separator and blanks
  bool flow = false;           // in {...}, [...] or JSON: ',', '}' and ']' end the value
  bool colon = true;           // "name: value" (YAML), else "name=value" (a query, a form)
};

class ValueScanner {
 public:
  ValueScanner(std::string_view text, Found* found) : text_(text), out_(text, found) {}

  std::optional<std::string> Run() && {
    for (std::size_t at = NextSeparator(0); at < text_.size();) {
      const std::optional<Key> key = text_[at] == '=' ? AssignedKey(at) : ColonKey(at);
      at = NextSeparator(key ? MaskValueOf(*key) : at + 1);
    }
    return std::move(out_).Finish();
  }

 private:
  // The first '=' or ':' at or after `i`, or the text's end.
  std::size_t NextSeparator(std::size_t i) const {
    while (i < text_.size() && text_[i] != '=' && text_[i] != ':') ++i;
    return i;
  }

  // "name=value", "name:=value" and "name = value"; not a comparison
  // ("==", "!=", "<=", ">=") nor base64 padding ("x==").
  std::optional<Key> AssignedKey(std::size_t equals) const {
    if (equals + 1 < text_.size() && text_[equals + 1] == '=') return std::nullopt;
    std::size_t name_end = equals;
    if (name_end > out_.copied()) {
      const char before = text_[name_end - 1];
      if (before == '=' || before == '!' || before == '<' || before == '>') return std::nullopt;
      if (before == ':') --name_end;
    }
    name_end = SkipBlanksBack(name_end);
    const std::size_t begin = NameBegin(name_end);
    if (!SpeaksOfSecret(text_.substr(begin, name_end - begin))) return std::nullopt;
    return Key{begin, name_end, SkipBlanks(equals + 1), false, false};
  }

  // "name: value" and "name : value" where a key stands, and "'name': value"
  // anywhere.
  std::optional<Key> ColonKey(std::size_t colon) const {
    if (colon + 1 < text_.size() && text_[colon + 1] == '=') return std::nullopt;  // ":=" at '='
    const std::size_t close = SkipBlanksBack(colon);
    if (close > out_.copied() + 1 && IsQuote(text_[close - 1])) {
      const std::size_t open = OpeningQuote(close - 1);
      if (open == kNone || !IsQuotedName(open + 1, close - 1)) return std::nullopt;
      return Key{open, close, SkipBlanks(colon + 1), true};
    }
    // Unquoted: a blank or the line end after the ':' ("host:8080" and
    // "scheme://" are no keys).
    if (colon + 1 < text_.size() && !IsSpace(text_[colon + 1])) return std::nullopt;
    const std::size_t begin = NameBegin(close);
    if (!SpeaksOfSecret(text_.substr(begin, close - begin))) return std::nullopt;
    bool flow = false;
    if (!StandsAsKey(begin, flow)) return std::nullopt;
    return Key{begin, close, SkipBlanks(colon + 1), flow};
  }

  // A quoted name holds name characters and blanks only, so a quoted path
  // before a ':' ("'/data/auth/params.yaml': error") is no key.
  bool IsQuotedName(std::size_t begin, std::size_t end) const {
    if (begin == end) return false;
    for (std::size_t i = begin; i < end; ++i) {
      if (!IsNameChar(text_[i]) && !IsBlank(text_[i])) return false;
    }
    return SpeaksOfSecret(text_.substr(begin, end - begin));
  }

  // Whether a name beginning at `begin` stands where a key stands: first on
  // its line (after blanks and YAML list marks "- "), in a quoted text, or
  // in a flow collection after '{', '[' or ','. Elsewhere "name: text" is
  // prose ("first invalid key: x").
  bool StandsAsKey(std::size_t begin, bool& flow) const {
    std::size_t j = begin;
    while (true) {
      std::size_t k = j;
      while (k > 0 && IsBlank(text_[k - 1])) --k;
      if (k == 0 || IsLineEnd(text_[k - 1]) || IsQuote(text_[k - 1])) return true;
      const char c = text_[k - 1];
      if (c == '{' || c == '[' || c == ',') {
        flow = true;
        return true;
      }
      if (c != '-' || k == j) return false;
      j = k - 1;  // "- name:" of a list item
    }
  }

  // The start of the name that ends at `end`: name characters back to the
  // last masked span at most.
  std::size_t NameBegin(std::size_t end) const {
    std::size_t begin = end;
    while (begin > out_.copied() && IsNameChar(text_[begin - 1])) --begin;
    return begin;
  }

  // The quote on the same line that opens the one at `close`, or kNone.
  std::size_t OpeningQuote(std::size_t close) const {
    for (std::size_t i = close; i > out_.copied();) {
      --i;
      if (text_[i] == text_[close]) return i;
      if (IsLineEnd(text_[i])) break;
    }
    return kNone;
  }

  std::size_t SkipBlanks(std::size_t i) const {
    while (i < text_.size() && IsBlank(text_[i])) ++i;
    return i;
  }
  std::size_t SkipBlanksBack(std::size_t i) const {
    while (i > out_.copied() && IsBlank(text_[i - 1])) --i;
    return i;
  }

  // Masks the value of `key`; returns where scanning goes on.
  std::size_t MaskValueOf(const Key& key) {
    std::size_t v = key.value;
    // Nothing on the key's line but perhaps a YAML comment: the value is below.
    if (key.colon) {
      if (v == text_.size() || IsLineEnd(text_[v]) || (text_[v] == '#' && !key.flow)) {
        return MaskLinesBelow(key, false);
      }
      if (IsBlockScalarIndicator(v)) return MaskLinesBelow(key, true);
    }
    if (v == text_.size()) return v;
    // Credentials after an authorization scheme: the scheme word stays, the
    // token rule masks what follows it.
    std::size_t scheme_end = 0;
    const std::size_t unquoted = IsQuote(text_[v]) ? v + 1 : v;
    if (AuthSchemeAt(text_, unquoted, scheme_end) && NamesAuthorization(NameOf(key))) {
      return scheme_end;
    }
    if (const std::size_t masked = AlreadyMaskedEnd(v); masked != kNone) return masked;
    if (IsQuote(text_[v])) {
      if (const std::size_t close = ClosingQuote(v); close != kNone) {
        out_.Mask(v + 1, close);
        return close + 1;
      }
      ++v;  // a quoted value that goes on over the next lines
    }
    const std::size_t end = ValueEnd(v, key);
    out_.Mask(v, end);
    if (key.colon && !key.flow && (end == text_.size() || IsLineEnd(text_[end]))) {
      return MaskContinuationLines(key, end);
    }
    return end;
  }

  // The key's name without its quotes.
  std::string_view NameOf(const Key& key) const {
    std::size_t begin = key.name_begin;
    std::size_t end = key.name_end;
    if (end > begin && IsQuote(text_[begin])) ++begin;
    if (end > begin && IsQuote(text_[end - 1])) --end;
    return text_.substr(begin, end - begin);
  }

  // The end of a value masked before ("***", then no letter, digit or '_'), or
  // kNone: what follows it is the line's own text ("token=***." or
  // "?token=*** is not a readable file").
  std::size_t AlreadyMaskedEnd(std::size_t v) const {
    const std::string_view masked(kMasked);
    if (text_.substr(v, masked.size()) != masked) return kNone;
    const std::size_t end = v + masked.size();
    return end == text_.size() || !(IsAlnum(text_[end]) || text_[end] == '_') ? end : kNone;
  }

  // Whether a YAML block scalar indicator ("|", ">-", "|2+") stands at `v`,
  // followed by the line end or a comment.
  bool IsBlockScalarIndicator(std::size_t v) const {
    if (text_[v] != '|' && text_[v] != '>') return false;
    std::size_t i = v + 1;
    for (int extra = 0; extra < 2 && i < text_.size(); ++extra, ++i) {
      if (text_[i] != '-' && text_[i] != '+' && !IsDigit(text_[i])) break;
    }
    i = SkipBlanks(i);
    return i == text_.size() || IsLineEnd(text_[i]) || text_[i] == '#';
  }

  // The matching quote of the one at `open` on its line, or kNone. A '\'
  // escapes the next character (JSON, YAML double quotes, Python); in single
  // quotes "''" stands for one quote (YAML).
  std::size_t ClosingQuote(std::size_t open) const {
    const char quote = text_[open];
    for (std::size_t i = open + 1; i < text_.size() && !IsLineEnd(text_[i]); ++i) {
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == quote) {
        if (quote == '\'' && i + 1 < text_.size() && text_[i + 1] == '\'') {
          ++i;
          continue;
        }
        return i;
      }
    }
    return kNone;
  }

  // End of an unquoted value beginning at `v`: the line end, a closing
  // quote, the next blank-separated "name=", "name:" or command-line option
  // ("-p", "--params-file"), in a flow collection ',', '}' or ']', and after
  // "name=" also '&' (a query) and "; " (a cookie). An '&' in a YAML value is
  // its own (an anchor, or part of it). Blanks before the end stay.
  std::size_t ValueEnd(std::size_t v, const Key& key) const {
    std::size_t i = v;
    for (; i < text_.size(); ++i) {
      const char c = text_[i];
      if (IsLineEnd(c)) break;
      if (!key.colon && (c == '&' || (c == ';' && i + 1 < text_.size() && IsBlank(text_[i + 1])))) {
        break;
      }
      if (key.flow && (c == ',' || c == '}' || c == ']')) break;
      if (IsClosingQuote(i, v)) break;
      if (IsBlank(c) && (StartsField(i + 1) || StartsOption(i + 1))) break;
    }
    while (i > v && IsBlank(text_[i - 1])) --i;
    return i;
  }

  // Whether the quote at `i` closes a quoted text the value stands in: it
  // follows a character of the value and no letter or digit follows it
  // ("Bearer x'" but not "it's" or the opening quote of "value '[x'").
  bool IsClosingQuote(std::size_t i, std::size_t v) const {
    if (!IsQuote(text_[i]) || i == v || IsSpace(text_[i - 1])) return false;
    return i + 1 == text_.size() || !IsNameChar(text_[i + 1]);
  }

  // Whether a command-line option ("-p", "--ros-args") stands at `i`,
  // followed by a blank or the end.
  bool StartsOption(std::size_t i) const {
    std::size_t j = i;
    while (j < text_.size() && j < i + 2 && text_[j] == '-') ++j;
    if (j == i || j == text_.size() || !masking::IsAlpha(text_[j])) return false;
    while (j < text_.size() && IsNameChar(text_[j])) ++j;
    return j == text_.size() || IsSpace(text_[j]);
  }

  // Whether a field "name=", "name:=", "node:name:=", "name: " or
  // "'name': " begins at `i`.
  bool StartsField(std::size_t i) const {
    const bool quoted = i < text_.size() && IsQuote(text_[i]);
    std::size_t j = quoted ? i + 1 : i;
    const std::size_t name = j;
    while (j < text_.size() && IsNameChar(text_[j])) ++j;
    if (j == name) return false;
    while (!quoted && j + 1 < text_.size() && text_[j] == ':' && IsNameChar(text_[j + 1])) {
      for (++j; j < text_.size() && IsNameChar(text_[j]);) ++j;
    }
    if (quoted) {
      if (j == text_.size() || text_[j] != text_[i]) return false;
      ++j;
    }
    if (j == text_.size()) return false;
    if (text_[j] == '=') return j + 1 == text_.size() || text_[j + 1] != '=';
    if (text_[j] != ':') return false;
    return j + 1 == text_.size() || text_[j + 1] == '=' || IsSpace(text_[j + 1]);
  }

  // The lines below a YAML key's own that are indented deeper than the key:
  // the continuation of a plain or quoted scalar begun on the key's line.
  std::size_t MaskContinuationLines(const Key& key, std::size_t line) {
    const std::size_t key_indent = key.name_begin - LineStart(key.name_begin);
    std::size_t resume = line;
    while (line < text_.size()) {
      while (line < text_.size() && IsLineEnd(text_[line])) ++line;
      const std::size_t content = SkipBlanks(line);
      std::size_t end = content;
      while (end < text_.size() && !IsLineEnd(text_[end])) ++end;
      if (content == end || content - line <= key_indent) break;
      out_.Mask(content, TrimmedEnd(content, end));
      resume = end;
      line = end;
    }
    return resume;
  }

  // The value of `key` stands on the lines below its own: those indented
  // deeper than the key (and, for a value left empty, "- " items at the
  // key's own indent). Each such line is masked; an empty value whose first
  // line is itself a key holds a map, whose keys are looked at one by one.
  std::size_t MaskLinesBelow(const Key& key, bool block) {
    const std::size_t key_line = LineStart(key.name_begin);
    const std::size_t key_indent = key.name_begin - key_line;
    std::size_t line = text_.find_first_of("\r\n", key.value);
    if (line == kNone) return text_.size();
    std::size_t resume = line;
    bool first = true;
    while (line < text_.size()) {
      while (line < text_.size() && IsLineEnd(text_[line])) ++line;
      const std::size_t content = SkipBlanks(line);
      std::size_t end = content;
      while (end < text_.size() && !IsLineEnd(text_[end])) ++end;
      if (content == end) {  // a blank line inside the value
        line = end;
        continue;
      }
      const std::size_t indent = content - line;
      const bool item = !block && indent == key_indent && text_[content] == '-' &&
                        (content + 1 == end || IsBlank(text_[content + 1]));
      if (indent <= key_indent && !item) break;
      if (first && !block && HoldsKey(content, end)) break;
      first = false;
      out_.Mask(content, TrimmedEnd(content, end));
      resume = end;
      line = end;
    }
    return resume;
  }

  std::size_t TrimmedEnd(std::size_t content, std::size_t end) const {
    while (end > content && IsBlank(text_[end - 1])) --end;
    return end;
  }

  // Whether a line's content [content, end) begins with a key: "name:",
  // "- name:" or "'name':".
  bool HoldsKey(std::size_t content, std::size_t end) const {
    std::size_t i = content;
    while (i + 1 < end && text_[i] == '-' && IsBlank(text_[i + 1])) i = SkipBlanks(i + 1);
    return i < end && StartsField(i);
  }

  // Start of the line that holds `i`; asked with growing `i`.
  std::size_t LineStart(std::size_t i) {
    for (; line_scan_ < i; ++line_scan_) {
      if (IsLineEnd(text_[line_scan_])) line_start_ = line_scan_ + 1;
    }
    return line_start_;
  }

  std::string_view text_;
  SpanMasker out_;
  std::size_t line_scan_ = 0;
  std::size_t line_start_ = 0;
};

}  // namespace

std::optional<std::string> MaskSecretValues(std::string_view text, Found* found) {
  return ValueScanner(text, found).Run();
}

}  // namespace masking
}  // namespace nuvexia::perception::utils
