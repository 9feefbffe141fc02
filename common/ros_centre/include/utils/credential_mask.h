// Masking of credentials in texts bound for the log.
#pragma once

#include <string>

namespace nuvexia {
namespace perception {
namespace utils {

// `text` (one parameter value, one command-line argument, one request
// field, or the text of one log line) with every credential it holds
// replaced by "***", and nothing else changed:
// - a URL's user and password ("http://***@host:8080/path?q=1"), and the
//   login of "user:pass@host" without a scheme ("***@host"); a password may
//   hold any delimiter, "://" and blanks included; a "scheme://user:pass"
//   with no host after it (a value cut short) is masked to its word's end;
//   a host and port ("http://10.0.0.7:8080: refused") stay;
// - the value of a name that speaks of a secret (NameSpeaksOfSecret):
//   "name=value" and "name:=value" anywhere (a query item too), "name: value"
//   where a key stands (first on a line, after "- ", a quote, '{', '[' or
//   ','), "'name': value" and "\"name\" : value" anywhere; the value ends at
//   the next blank-separated "name=", "name:" or option ("-p"), a '&', a
//   closing quote or the line end (in {}, [] and JSON also ',', '}' and
//   ']'); a value masked before ("***") stays as it is; a YAML block scalar
//   ("secret: >-") or a value on the lines below the key has those lines
//   masked;
// - the token after "Bearer" or "Basic" that follows an authorization word.
// Masking twice changes nothing. Time is linear in the text's length.
__attribute__((visibility("default"))) std::string MaskCredentials(const std::string& text);

// Whether a parameter, field or header name speaks of a secret: one of its
// parts (split at '_', '-', '.', blanks, other punctuation and case changes,
// any case) is pass, password, pwd, secret, token, key, apikey, credential,
// auth, authorization, signature or sig. "api_key", "X-Amz-Signature" and
// "apiKey" do; "keyframe_count", "bypass_filter" and "author" do not.
__attribute__((visibility("default"))) bool NameSpeaksOfSecret(const std::string& name);

// The value of the parameter `name` as the log may show it: "***" whole when
// the name speaks of a secret, else MaskCredentials(value).
__attribute__((visibility("default"))) std::string MaskNamedValue(const std::string& name,
                                                                  const std::string& value);

}  // namespace utils
}  // namespace perception
}  // namespace nuvexia
