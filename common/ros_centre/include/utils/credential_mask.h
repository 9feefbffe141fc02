// Masking of credentials in texts bound for the log.
#pragma once

#include <string>

namespace nuvexia {
namespace perception {
namespace utils {

// `text` (one parameter value, one command-line argument or one URL) with
// every credential it may hold replaced by "***", for log lines and answers:
// - a URL, read by libcurl as a transfer reads it (scheme guessed when
//   missing): user, password and login options become one "***", each query
//   and fragment value becomes "***" (names kept), and the URL is written as
//   libcurl sees it;
// - a URL libcurl refuses, or one with an '@' after its host: everything from
//   after "scheme://" (or the start) to the last '@' is masked, since a raw
//   password may hold '/', '?', '#', ',' or a blank; text after the first '?'
//   or '#' of such a URL has its values masked as a query;
// - anywhere, the value of "name=value" (or "name:=value") whose name speaks
//   of a secret (pass, pwd, secret, token, key, auth, credential), up to the
//   next '&'.
// Text holding nothing of the kind comes back unchanged.
__attribute__((visibility("default"))) std::string MaskCredentials(const std::string& text);

}  // namespace utils
}  // namespace perception
}  // namespace nuvexia
