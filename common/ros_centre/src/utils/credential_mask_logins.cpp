// Logins in URLs ("scheme://user:pass@host") and in "user:pass@host" without
// a scheme. Only the login is replaced: scheme, host, port, path and query
// stay as written, and text without a login is never read as a URL.
//
// In free text a login never spans a blank: it runs from its start to the
// last '@' of its word. Its user part (before the first ':') holds no '/',
// '?', '#' or bracket, and its password is no port number ("host:8080"). A
// raw password may hold any other delimiter after a scheme ("://", '/', '#',
// ','); without a scheme it holds no bracket or quote either, so times, IPv6
// addresses, MAC addresses, JSON and locator lists before an "a@b" stay. A
// password holding a blank is found only where the value's structure is
// known (credential_values.cpp).
//
// Every cursor below only moves forward, so a text is masked in time linear
// in its length, however many "://", '@' or ':' it holds.
#include <optional>

#include "credential_mask_text.h"

namespace nuvexia::perception::utils::masking {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool IsSchemeChar(char c) { return IsAlnum(c) || c == '+' || c == '-' || c == '.'; }

// A table of the characters `chars` over all 256 byte values.
struct CharSet {
  constexpr explicit CharSet(std::string_view chars) : has() {
    for (const char c : chars) has[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool operator()(char c) const { return has[static_cast<unsigned char>(c)]; }
  bool has[256];
};

// Characters before which a login without a scheme may begin.
constexpr CharSet OpensWord(" \t\r\n'\"[(<{,=;");

// Characters that end a word a login without a host may fill.
constexpr CharSet EndsWord(" \t\r\n'\")]}>");

// Brackets and quotes, which a password without a scheme never holds.
constexpr CharSet IsBracketOrQuote("()[]{}<>'\"`");

class LoginScanner {
 public:
  LoginScanner(std::string_view text, Found* found) : text_(text), out_(text, found) {}

  std::optional<std::string> Run() && {
    std::size_t i = 0;
    while (i < text_.size()) {
      if (text_[i] == ':' && i + 1 < text_.size() && text_[i + 1] == '/' && HasScheme(i)) {
        i = AfterUrlStart(i);
      } else if ((i == 0 || OpensWord(text_[i - 1])) && !OpensWord(text_[i]) &&
                 NextAt(i) < text_.size()) {
        i = AfterWordStart(i);
      } else {
        ++i;
      }
    }
    return std::move(out_).Finish();
  }

 private:
  // Whether the ':' at `colon` ends a scheme: letters first, then letters,
  // digits, '+', '-' or '.'.
  bool HasScheme(std::size_t colon) const {
    std::size_t begin = colon;
    while (begin > 0 && IsSchemeChar(text_[begin - 1])) --begin;
    return begin < colon && IsAlpha(text_[begin]);
  }

  // "scheme:/" or "scheme://" at `colon`: masks the login after it. Returns
  // where scanning goes on.
  std::size_t AfterUrlStart(std::size_t colon) {
    std::size_t body = colon + 1;
    while (body < text_.size() && text_[body] == '/') ++body;
    if (const auto end = LoginEnd(body, false)) {
      out_.Mask(body, *end);
      return *end + 1;
    }
    if (const auto end = LoginWithoutHostEnd(body)) {
      out_.Mask(body, *end);
      return *end;
    }
    return body;
  }

  // A word that may be "user:pass@host" without a scheme.
  std::size_t AfterWordStart(std::size_t begin) {
    if (const auto end = LoginEnd(begin, true)) {
      out_.Mask(begin, *end);
      return *end + 1;
    }
    return begin + 1;
  }

  // The end (the '@') of a login beginning at `body`, or nullopt. Without a
  // scheme, a login needs a ':' and a password that does not begin with '/'
  // (then it is a URL, "http://...") or a blank (then it is "name: text").
  std::optional<std::size_t> LoginEnd(std::size_t body, bool needs_colon) {
    const std::size_t at = NextAt(body);
    if (at == text_.size() || NextSpace(body) < at) return std::nullopt;
    const std::size_t end = LastAtOfWord(at);
    std::size_t colon = body;
    for (; colon < end && text_[colon] != ':'; ++colon) {
      if (!IsUserChar(text_[colon], needs_colon)) return std::nullopt;
    }
    if (colon == end) {
      if (needs_colon) return std::nullopt;
      return end;
    }
    const std::size_t pass = colon + 1;
    if (needs_colon && !MayBePassword(pass, end)) return std::nullopt;
    if (IsPortNumber(pass, end)) return std::nullopt;
    return end;
  }

  // Whether [pass, end) after "word:" may be a password rather than the rest
  // of "name: text", "name:scheme://...", "node:name:=value", a time, an
  // address or a bracketed or quoted list.
  bool MayBePassword(std::size_t pass, std::size_t end) {
    if (pass == end) return true;
    if (text_[pass] == '/' || text_[pass] == '=') return false;
    std::size_t scheme = pass;
    while (scheme < end && IsSchemeChar(text_[scheme])) ++scheme;
    if (scheme + 1 < end && text_[scheme] == ':' && text_[scheme + 1] == '/') return false;
    return NextAssignment(pass) >= end && NextBracketOrQuote(pass) >= end;
  }

  // The end of "user:pass" right after "scheme://" with no '@' after it on
  // its line (a value cut short, say by a YAML comment): the end of its word,
  // or nullopt. A port number, or a path after the ':' part, makes it a host
  // ("http://loc-server:port_unset/dirt"), but "://" inside the password
  // does not ("http://user:pa_ss://w").
  std::optional<std::size_t> LoginWithoutHostEnd(std::size_t body) {
    std::size_t colon = body;
    for (; colon < text_.size() && text_[colon] != ':'; ++colon) {
      const char c = text_[colon];
      if (!IsUserChar(c, false) || c == '@' || EndsWord(c)) return std::nullopt;
    }
    const std::size_t pass = colon + 1;
    if (pass >= text_.size() || EndsWord(text_[pass]) || IsPortNumber(pass, text_.size())) {
      return std::nullopt;
    }
    const std::size_t stop = NextHostStop(pass);
    if (stop != text_.size() && !EndsWord(text_[stop])) return std::nullopt;
    return stop;
  }

  // Characters a user name may hold. Without a scheme it may not hold a
  // character that opens a word, so that scanning from one word start never
  // passes the next; after a scheme it may hold ';' and '=' (login options).
  // A '[' begins an IPv6 host.
  static bool IsUserChar(char c, bool no_scheme) {
    if (IsSpace(c) || c == '/' || c == '?' || c == '#' || c == '[' || c == ']') return false;
    return !no_scheme || !OpensWord(c);
  }

  // Whether the password candidate [pass, end) reads as a port number:
  // digits, perhaps one of ".,;:" after them, then the end of the text or a
  // word end ("user:12/ss@host" is a login).
  bool IsPortNumber(std::size_t pass, std::size_t end) {
    std::size_t i = pass;
    while (i < end && IsDigit(text_[i])) ++i;
    if (i == pass) return false;
    if (i < end && (text_[i] == '.' || text_[i] == ',' || text_[i] == ';' || text_[i] == ':')) ++i;
    return i == text_.size() || EndsWord(text_[i]);
  }

  // First '@', line end or space at or after `from`, or the text's end.
  // Callers ask with growing `from`, so each cursor passes the text once.
  std::size_t NextAt(std::size_t from) {
    return Advance(at_, from, [this](std::size_t i) { return text_[i] == '@'; });
  }
  std::size_t NextSpace(std::size_t from) {
    return Advance(space_, from, [this](std::size_t i) { return IsSpace(text_[i]); });
  }
  std::size_t NextBracketOrQuote(std::size_t from) {
    return Advance(bracket_, from, [this](std::size_t i) { return IsBracketOrQuote(text_[i]); });
  }
  std::size_t NextAssignment(std::size_t from) {
    return Advance(assignment_, from, [this](std::size_t i) {
      return text_[i] == ':' && i + 1 < text_.size() && text_[i + 1] == '=';
    });
  }
  // First character at or after `from` that ends a word, or a '/', '?' or
  // '#' that is not part of a "://".
  std::size_t NextHostStop(std::size_t from) {
    return Advance(host_stop_, from, [this](std::size_t i) {
      const char c = text_[i];
      return EndsWord(c) || c == '?' || c == '#' || (c == '/' && !InSchemeSeparator(i));
    });
  }

  template <class IsStop>
  std::size_t Advance(std::size_t& cursor, std::size_t from, IsStop is_stop) const {
    if (cursor == kNone || cursor < from) {
      cursor = from;
      while (cursor < text_.size() && !is_stop(cursor)) ++cursor;
    }
    return cursor;
  }

  // Whether the '/' at `slash` is one of the two of a "://".
  bool InSchemeSeparator(std::size_t slash) const {
    if (slash >= 1 && text_[slash - 1] == ':') return true;
    return slash >= 2 && text_[slash - 1] == '/' && text_[slash - 2] == ':';
  }

  // The last '@' of the blank-free word that holds the '@' at `at`.
  std::size_t LastAtOfWord(std::size_t at) {
    if (at >= word_end_) {
      word_end_ = at;
      last_at_ = at;
      for (; word_end_ < text_.size() && !IsSpace(text_[word_end_]); ++word_end_) {
        if (text_[word_end_] == '@') last_at_ = word_end_;
      }
    }
    return last_at_;
  }

  std::string_view text_;
  SpanMasker out_;
  std::size_t at_ = kNone;
  std::size_t space_ = kNone;
  std::size_t assignment_ = kNone;
  std::size_t bracket_ = kNone;
  std::size_t host_stop_ = kNone;
  std::size_t word_end_ = 0;
  std::size_t last_at_ = 0;
};

}  // namespace

std::optional<std::string> MaskLogins(std::string_view text, Found* found) {
  return LoginScanner(text, found).Run();
}

}  // namespace nuvexia::perception::utils::masking
