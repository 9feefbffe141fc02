// Masking of credentials in texts bound for the log.
//
// Two ways find a secret:
// - where the structure is known (a parameter's value, one command-line
//   argument, one request field), the value is judged whole (SecretsOfValue)
//   and each secret found is registered (utils::ProcessSecrets()): for the
//   process's life, or a request's while it is handled;
// - in free text, by narrow shape rules.
// MaskCredentials hides both: every registered value wherever it occurs, and
// every shape.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "utils/secret_registry.h"

namespace nuvexia {
namespace perception {
namespace utils {

// `text` (one log line, or any text bound for one) with every registered
// secret value and every credential shape replaced by "***", and nothing
// else changed. The shapes:
// - a URL's user and password ("http://***@host:8080/path?q=1"); the login
//   runs to the last '@' of its word and never spans a blank; "user:pass@host"
//   without a scheme likewise, never spanning a bracket or quote either; a
//   "scheme://user:pass" with no host after it is masked to its word's end;
//   a host and port ("http://10.0.0.7:8080: refused") stay;
// - the value of a name that speaks of a secret (NameSpeaksOfSecret):
//   "name=value", "name:=value" and "name = value" anywhere (a query item
//   too), "name: value" and "name : value" where a key stands (first on a
//   line, after "- ", a quote, '{', '[' or ','), "'name': value" anywhere;
//   the value ends at its field's end (the next blank-separated "name=",
//   "name:" or option, a closing quote, the line end; '&' and "; " after
//   '='; ',', '}' and ']' in a flow collection); a YAML value may go on over
//   deeper-indented lines below (continuation, block scalar, value below
//   its key);
// - the credentials after an authorization scheme that follows an
//   authorization word (Basic, Bearer, Negotiate, NTLM tokens with their
//   padding; the response of Digest credentials);
// - a PEM private key block's body, a JSON web token, an AWS access key id.
// Masking twice changes nothing. Time is linear in the text's length.
__attribute__((visibility("default"))) std::string MaskCredentials(const std::string& text);

// Whether a parameter, field or header name speaks of a secret: its last
// part (split at non-alphanumerics and case changes, any case, trailing
// digits and a plural 's' aside), or its last two parts joined, ends with
// password, passwd, passphrase, secret, token, credential, signature,
// authorization or apikey, is pass, pwd, key, sig, auth, psk, oauth,
// sessionid, sessid or jwt, or is one of pass, pwd, key, sig, psk and auth
// fused to a common prefix (api, access, secret, private, db, pg, ...).
// "api_key", "X-Amz-Signature", "PGPASSWORD", "DBPASS" and "session_id" do;
// "key_frame_id", "auth_mode", "token_count", "bypass" and "monkey" do not.
__attribute__((visibility("default"))) bool NameSpeaksOfSecret(const std::string& name);

// The secrets of one whole value named `name` ("" when it has none):
// - the whole value when the name speaks of a secret;
// - of a URL ("scheme://user:pass@host..."), its user-info read two ways:
//   to the authority's end (the first '/', '?' or '#' after "scheme://"),
//   and to the value's last '@' (a password holding blanks, a raw '/' or
//   '#'); of each, the user-info and the password alone, each also
//   percent-decoded, the password percent-encoded, and the base64 forms of
//   "user:password" and of the password (what an HTTP Basic header or a
//   library may print). A user name without a password is no secret;
// - each span the shape rules mask in the rest of the value.
__attribute__((visibility("default"))) std::vector<std::string> SecretsOfValue(
    const std::string& name, const std::string& value);

// Registers SecretsOfValue(name, value) with the process's registry for the
// process's life (a parameter's value).
__attribute__((visibility("default"))) void RegisterValueSecrets(const std::string& name,
                                                                 const std::string& value);

// Registers, for the process's life, the secrets of a command-line value
// written as YAML text (`-p name:=text`): those of the text as it stands, and
// those of what the client library reads from it (quotes and tags gone, a
// list's items one by one).
__attribute__((visibility("default"))) void RegisterArgumentSecrets(const std::string& name,
                                                                    const std::string& text);

// Hides the secrets of each field of a request text while the returned scope
// lives (the handling of the request): every scalar of its YAML document as a
// value named by its key (a list's items by the list's key), each node read
// once whatever its aliases, until the registry's request bounds are full. A
// text that is no YAML registers nothing.
[[nodiscard]] __attribute__((visibility("default"))) SecretRegistry::RequestScope
RegisterRequestSecrets(const std::string& text);

// The same for a request of plain fields, each a (name, value) pair.
[[nodiscard]] __attribute__((visibility("default"))) SecretRegistry::RequestScope
RegisterRequestFields(const std::vector<std::pair<std::string, std::string>>& fields);

// One whole value as the log may show it: "***" when the name speaks of a
// secret, else the value with its URL user-info and every credential masked.
__attribute__((visibility("default"))) std::string MaskNamedValue(const std::string& name,
                                                                  const std::string& value);

}  // namespace utils
}  // namespace perception
}  // namespace nuvexia
