// Masking of credentials in texts bound for the log.
#pragma once

#include <string>

namespace nuvexia {
namespace perception {
namespace utils {

// `text` (one parameter value, one command-line argument, one URL or path,
// or the text of one log line) with every credential it may hold replaced by
// "***", for log lines and answers:
// - a URL, read by libcurl as a transfer reads it (scheme guessed when
//   missing): user, password and login options become one "***", each query
//   and fragment value becomes "***" (names kept), and the URL is written as
//   libcurl sees it;
// - a URL libcurl refuses, or one with an '@' after its host: everything from
//   after "scheme://" (or the start) to the last '@' is masked, since a raw
//   password may hold '/', '?', '#', ',', a blank or "://"; text after the
//   first '?' or '#' of such a URL has its values masked as a query;
// - a "scheme://user:pass" that libcurl refuses and that has no host after
//   the login (a value cut short, say by a YAML comment): everything after
//   "scheme://" to the end of the text;
// - anywhere, the value of an assignment whose name speaks of a secret
//   (NameSpeaksOfSecret): "name=value" and "name:=value" up to the next '&'
//   or line end; "name": value and 'name': value (JSON, quoted YAML) and
//   name: value where the name stands as a key, first on its line or in a
//   {} map (YAML, an HTTP header such as Authorization: Bearer ...), up to
//   the line end; a quoted value up to its closing quote.
// Text holding nothing of the kind comes back unchanged.
__attribute__((visibility("default"))) std::string MaskCredentials(const std::string& text);

// Whether a parameter, field or header name speaks of a secret: it holds
// "pass", "pwd", "secret", "token", "key", "credential", "signature" or
// "auth" (any case), or "sig" as a whole part ("sig", "x-amz-sig").
__attribute__((visibility("default"))) bool NameSpeaksOfSecret(const std::string& name);

// The value of the parameter `name` as the log may show it: "***" whole when
// the name speaks of a secret, else MaskCredentials(value).
__attribute__((visibility("default"))) std::string MaskNamedValue(const std::string& name,
                                                                  const std::string& value);

}  // namespace utils
}  // namespace perception
}  // namespace nuvexia
