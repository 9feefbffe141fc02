// Values of names that speak of a secret, in the forms parameters, command
// lines, forms, YAML, JSON and HTTP headers give them:
//   name=value  name:=value            anywhere
//   name: value                        where a key stands (StandsAsKey)
//   "name": value  'name' : value      anywhere (JSON, quoted YAML)
// A value ends at its field's end (ValueEnd). A key whose value is on the
// lines below it (a YAML block scalar "secret: >-", or nothing after the
// ':') has those lines masked.
//
// The text is read once from left to right: each separator is looked at
// once, names are read back only to the previous separator or masked span,
// and a masked value is skipped, so the time is linear in the text's length.
#include <optional>

#include "credential_mask_text.h"
#include "utils/credential_mask.h"

namespace nuvexia::perception::utils {

namespace {

using masking::IsAlnum;
using masking::IsAlpha;
using masking::IsBlank;
using masking::IsDigit;
using masking::IsLineEnd;
using masking::IsNameChar;
using masking::IsQuote;
using masking::IsSpace;

constexpr std::size_t kNone = std::string_view::npos;

// Name parts that speak of a secret.
constexpr std::string_view kSecretParts[] = {"pass",  "password",      "pwd",       "secret",
                                             "token", "key",           "apikey",    "credential",
                                             "auth",  "authorization", "signature", "sig"};

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

bool IsSecretPart(std::string_view part) {
  for (std::string_view secret : kSecretParts) {
    if (part.size() != secret.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < part.size() && same; ++i) {
      same = (IsUpper(part[i]) ? static_cast<char>(part[i] - 'A' + 'a') : part[i]) == secret[i];
    }
    if (same) return true;
  }
  return false;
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

bool SpeaksOfSecret(std::string_view name) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const bool separator = i == name.size() || !IsAlnum(name[i]);
    if (separator || PartBreaksAt(name, i)) {
      if (i > begin && IsSecretPart(name.substr(begin, i - begin))) return true;
      begin = separator ? i + 1 : i;
    }
  }
  return false;
}

namespace {

// Where a key's value is found and how far it may run.
struct Key {
  std::size_t name_begin = 0;  // the name, or its opening quote
  std::size_t value = 0;       // first character after the separator and blanks
  bool flow = false;           // in {...}, [...] or JSON: ',', '}' and ']' end the value
  bool colon = true;           // "name: value", whose value may stand on the lines below
};

class ValueScanner {
 public:
  explicit ValueScanner(std::string_view text) : text_(text), out_(text) {}

  std::optional<std::string> Run() && {
    for (std::size_t at = NextSeparator(0); at < text_.size();) {
      const std::optional<Key> key = text_[at] == '=' ? AssignedKey(at) : ColonKey(at);
      at = NextSeparator(key ? MaskValueOf(*key) : at + 1);
    }
    return std::move(out_).Finish();
  }

  // The first '=' or ':' at or after `i`, or the text's end.
  std::size_t NextSeparator(std::size_t i) const {
    while (i < text_.size() && text_[i] != '=' && text_[i] != ':') ++i;
    return i;
  }

 private:
  // "name=value" and "name:=value".
  std::optional<Key> AssignedKey(std::size_t equals) const {
    std::size_t name_end = equals;
    if (name_end > out_.copied() && text_[name_end - 1] == ':') --name_end;
    const std::size_t begin = NameBegin(name_end);
    if (!SpeaksOfSecret(text_.substr(begin, name_end - begin))) return std::nullopt;
    return Key{begin, SkipBlanks(equals + 1), false, false};
  }

  // "name: value" where a key stands, and "'name': value" anywhere.
  std::optional<Key> ColonKey(std::size_t colon) const {
    if (colon + 1 < text_.size() && text_[colon + 1] == '=') return std::nullopt;  // ":=" at '='
    std::size_t close = colon;
    while (close > out_.copied() && IsBlank(text_[close - 1])) --close;
    if (close > out_.copied() + 1 && IsQuote(text_[close - 1])) {
      const std::size_t open = OpeningQuote(close - 1);
      if (open == kNone || !SpeaksOfSecret(text_.substr(open + 1, close - 2 - open))) {
        return std::nullopt;
      }
      return Key{open, SkipBlanks(colon + 1), true};
    }
    // Unquoted: right before the ':', with a blank or a line end after it
    // ("host:8080" and "scheme://" are no keys).
    const std::size_t begin = NameBegin(colon);
    if (colon + 1 < text_.size() && !IsSpace(text_[colon + 1])) return std::nullopt;
    if (!SpeaksOfSecret(text_.substr(begin, colon - begin))) return std::nullopt;
    bool flow = false;
    if (!StandsAsKey(begin, flow)) return std::nullopt;
    return Key{begin, SkipBlanks(colon + 1), flow};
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

  // Masks the value of `key`; returns where scanning goes on.
  std::size_t MaskValueOf(const Key& key) {
    const std::size_t v = key.value;
    // Nothing on the key's line but perhaps a YAML comment: the value is below.
    if (key.colon) {
      if (v == text_.size() || IsLineEnd(text_[v]) || (text_[v] == '#' && !key.flow)) {
        return MaskLinesBelow(key, false);
      }
      if (IsBlockScalarIndicator(v)) return MaskLinesBelow(key, true);
    }
    if (v == text_.size()) return v;
    if (const std::size_t masked = AlreadyMaskedEnd(v); masked != kNone) return masked;
    if (IsQuote(text_[v])) {
      if (const std::size_t close = ClosingQuote(v); close != kNone) {
        out_.Mask(v + 1, close);
        return close + 1;
      }
    }
    const std::size_t end = ValueEnd(v, key.flow);
    out_.Mask(v, end);
    return end;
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

  // The matching quote of the one at `open` on its line ('\' escapes), or kNone.
  std::size_t ClosingQuote(std::size_t open) const {
    for (std::size_t i = open + 1; i < text_.size() && !IsLineEnd(text_[i]); ++i) {
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == text_[open]) {
        return i;
      }
    }
    return kNone;
  }

  // End of an unquoted value beginning at `v`: a '&', the line end, a
  // closing quote, the next blank-separated "name=", "name:" or command-line
  // option ("-p", "--params-file"), or (in a flow collection) ',', '}' or
  // ']'. Blanks before the end stay.
  std::size_t ValueEnd(std::size_t v, bool flow) const {
    std::size_t i = v;
    for (; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '&' || IsLineEnd(c)) break;
      if (flow && (c == ',' || c == '}' || c == ']')) break;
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
    if (j == i || j == text_.size() || !IsAlpha(text_[j])) return false;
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
    if (text_[j] == '=') return true;
    if (text_[j] != ':') return false;
    return j + 1 == text_.size() || text_[j + 1] == '=' || IsSpace(text_[j + 1]);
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
      std::size_t trimmed = end;
      while (IsBlank(text_[trimmed - 1])) --trimmed;
      out_.Mask(content, trimmed);
      resume = end;
      line = end;
    }
    return resume;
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

std::optional<std::string> MaskSecretValues(std::string_view text) {
  return ValueScanner(text).Run();
}

}  // namespace masking
}  // namespace nuvexia::perception::utils
