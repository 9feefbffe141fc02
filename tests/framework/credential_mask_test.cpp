#include "utils/credential_mask.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using nuvexia::perception::utils::MaskCredentials;
using nuvexia::perception::utils::MaskNamedValue;
using nuvexia::perception::utils::NameSpeaksOfSecret;

struct MaskCase {
  std::string in;
  std::string want;
  std::vector<std::string> secrets;  // none may survive
};

void ExpectMasked(const std::vector<MaskCase>& cases) {
  for (const auto& c : cases) {
    const std::string out = MaskCredentials(c.in);
    EXPECT_EQ(out, c.want) << c.in;
    for (const auto& secret : c.secrets) EXPECT_EQ(out.find(secret), std::string::npos) << c.in;
    // Lines are masked again on their way out (a value inside a line).
    EXPECT_EQ(MaskCredentials(out), out) << c.in;
  }
}

// Only the login goes; scheme, host, port, path and query stay as written.
TEST(MaskCredentials, UrlLoginsLoseUserAndPasswordOnly) {
  ExpectMasked({
      {"http://user:secret@10.0.0.5:8080/loc", "http://***@10.0.0.5:8080/loc", {"user", "secret"}},
      {"https://t0k3n@host", "https://***@host", {"t0k3n"}},
      {"HTTP://U:PW@H/", "HTTP://***@H/", {"PW"}},
      {"http:/u:pw@h", "http:/***@h", {"pw"}},
      {"https://:pw@h", "https://***@h", {"pw"}},
      {"imap://u;AUTH=x:pw@h", "imap://***@h", {"AUTH", "pw"}},
      {"http://user:p%40ss@h", "http://***@h", {"p%40ss"}},
      {"http://user:12@host", "http://***@host", {"12"}},
      {"http://u:pw@h:99999/x?token=abc", "http://***@h:99999/x?token=***", {"pw", "abc"}},
      {"ftp://a:b@h1/x, http://c:d@h2", "ftp://***@h1/x, http://***@h2", {"a:b", "c:d"}},
      {"/etc/confighttp://u:pw@h/x.yaml", "/etc/confighttp://***@h/x.yaml", {"u:pw"}},
      {"loc_url:http://u:pw@h/x", "loc_url:http://***@h/x", {"u:pw"}},
  });
}

// A raw password may hold any delimiter: the login runs to the last '@' of
// the first word that holds one.
TEST(MaskCredentials, PasswordsHoldingDelimitersAreMaskedWhole) {
  ExpectMasked({
      {"http://user:a,b@host/", "http://***@host/", {"a,b"}},
      {"http://user:p/ss@host", "http://***@host", {"p/ss"}},
      {"http://user:p#ss@host", "http://***@host", {"p#ss"}},
      {"http://user:p?ss@host", "http://***@host", {"p?ss"}},
      {"http://user:12/ss@host", "http://***@host", {"12/ss"}},
      {"http://p@ss:w@rd@host/", "http://***@host/", {"ss:w", "rd@"}},
      {"http://user:pa ss@host/", "http://***@host/", {"pa", "ss@"}},
      {"http://user:pa_ss://w@host/loc", "http://***@host/loc", {"user", "pa_", "ss:", "w@"}},
      {"https://u:Zq7 ab://Xw9k@h/loc", "https://***@h/loc", {"Zq7", "ab", "Xw9k"}},
      {"https://user:x1://y2://z3@host", "https://***@host", {"x1", "y2", "z3"}},
      // An '@' after the host may end a password holding '/' or '?'.
      {"http://u:p@host/x?mail=a@b", "http://***@b", {"u:p", "mail=a"}},
      {"value of parameter 'loc_url': cannot parse parameter value "
       "'[http://user:pa_ss://w@host/loc': end of sequence",
       "value of parameter 'loc_url': cannot parse parameter value '[http://***@host/loc': end of "
       "sequence",
       {"user", "pa_", "ss:", "w@"}},
  });
}

TEST(MaskCredentials, LoginsWithoutSchemeOrHost) {
  ExpectMasked({
      {"user:pw@host:8080/path", "***@host:8080/path", {"user", "pw"}},
      {"user:pa ss@host", "***@host", {"pa", "ss@"}},
      {"user:pa_ss://w@host/loc", "***@host/loc", {"user", "pa_", "ss:", "w@"}},
      {"value '[user:pa_ss://w@host/loc'", "value '[***@host/loc'", {"user", "pa_", "w@"}},
      {"Du5:Dp4 Wx8@10.0.0.8:8080/d?password=Dq6",
       "***@10.0.0.8:8080/d?password=***",
       {"Du5", "Dp4", "Wx8", "Dq6"}},
      // A value cut short, say by a YAML comment: no host after the login.
      {"https://user:s3cret", "https://***", {"user", "s3cret"}},
      {"http://user:pa_ss://w", "http://***", {"user", "pa_", "ss", "w"}},
      {"/etc/config/https://u:s3cret", "/etc/config/https://***", {"s3cret"}},
      {"Failed to parse urdf file: http://user:s3cret: No such file",
       "Failed to parse urdf file: http://*** No such file",
       {"user", "s3cret"}},
  });
}

TEST(MaskCredentials, ValuesOfSecretNames) {
  ExpectMasked({
      {"token=abc", "token=***", {"abc"}},
      {"x=1&API_KEY=zz&y=2", "x=1&API_KEY=***&y=2", {"zz"}},
      {"db_password:=pa ss", "db_password:=***", {"pa ss"}},
      {"db_password=Pq1 Pq2 frame_id=camera_link",
       "db_password=*** frame_id=camera_link",
       {"Pq1", "Pq2"}},
      {"apiKey=k1 x_auth_token=t2 X-Amz-Signature=s3&x=1",
       "apiKey=*** x_auth_token=*** X-Amz-Signature=***&x=1",
       {"k1", "t2", "s3"}},
      {"upload.bin sig=ab12cd", "upload.bin sig=***", {"ab12cd"}},
      // A command line: each value ends where the next argument's name begins.
      {"x -p n:loc_url:=http://u:p@h/loc?token=Tk1 -p n:db_password:=Dp2 -p n:frame:=cam",
       "x -p n:loc_url:=http://***@h/loc?token=*** -p n:db_password:=*** -p n:frame:=cam",
       {"u:p", "Tk1", "Dp2"}},
      {"http://host/p?password=abc&timeout=5&mode=x",
       "http://host/p?password=***&timeout=5&mode=x",
       {"abc"}},
      {"http://h/#access_token=abc", "http://h/#access_token=***", {"abc"}},
      {"http://h/x;token=abc/y", "http://h/x;token=***", {"abc"}},
      {"Authorization: Bearer ey.J9", "Authorization: ***", {"ey.J9", "Bearer"}},
      {"-H \"Authorization: Bearer ey.J9\" -v", "-H \"Authorization: ***\" -v", {"ey.J9"}},
      {"value of parameter 'db_password': cannot parse parameter value '[x1y2': end",
       "value of parameter 'db_password': ***': end",
       {"x1y2"}},
  });
}

// YAML and JSON: a key stands first on its line, after "- ", a quote or a
// flow collection's '{', '[' or ','; a quoted name anywhere.
TEST(MaskCredentials, YamlAndJsonKeys) {
  ExpectMasked({
      {"password: x1y2", "password: ***", {"x1y2"}},
      {"db:\n  password: x1y2\n  host: h", "db:\n  password: ***\n  host: h", {"x1y2"}},
      {"- password: P1\n- user: u", "- password: ***\n- user: u", {"P1"}},
      {"users:\n  - name: u\n    password: P2\n",
       "users:\n  - name: u\n    password: ***\n",
       {"P2"}},
      {"secret: >-\n  Sb1\n  Sb2\n\n  Sb3\nnext: 1",
       "secret: >-\n  ***\n  ***\n\n  ***\nnext: 1",
       {"Sb1", "Sb2", "Sb3"}},
      {"  password: |2 # note\n     Pb: 3\n  host: h",
       "  password: |2 # note\n     ***\n  host: h",
       {"Pb"}},
      {"password:\n  Pn4\nhost: h", "password:\n  ***\nhost: h", {"Pn4"}},
      {"password: # below\n  Pn5\n", "password: # below\n  ***\n", {"Pn5"}},
      {"secret:\n- T1\n- T2\nnext: 1", "secret:\n***\n***\nnext: 1", {"T1", "T2"}},
      // A map under a secret-speaking key: its own keys decide.
      {"auth:\n  user: u\n  password: P3", "auth:\n  user: u\n  password: ***", {"P3"}},
      {"{\"password\":\"x1y2\",\"user\":\"u\"}", "{\"password\":\"***\",\"user\":\"u\"}", {"x1y2"}},
      {"{\"password\" : \"Js9\", \"n\" : 1}", "{\"password\" : \"***\", \"n\" : 1}", {"Js9"}},
      {"{ \"api_key\" :12345, \"n\": 1}", "{ \"api_key\" :***, \"n\": 1}", {"12345"}},
      {"{'api_token': 'a\\'b', 'n': 1}", "{'api_token': '***', 'n': 1}", {"a\\'b"}},
      {"{user: u, password: x1y2}", "{user: u, password: ***}", {"x1y2"}},
      {"[a, password: Pf6, b]", "[a, password: ***, b]", {"Pf6"}},
  });
}

TEST(MaskCredentials, TokensAfterAnAuthorizationWord) {
  ExpectMasked({
      {"Couldn't parse parameter override rule: '-p arm_perception_node:x:=Authorization: Bearer "
       "Be4rTk7Q'. Error: bad",
       "Couldn't parse parameter override rule: '-p arm_perception_node:x:=Authorization: Bearer "
       "***'. Error: bad",
       {"Be4rTk7Q"}},
      {"sent X-Auth basic dXNlcjpw, retrying", "sent X-Auth basic ***, retrying", {"dXNlcjpw"}},
  });
}

// Texts without a credential come back byte for byte: nothing becomes a
// URL, a host and port stay, names that merely hold "key" or "pass" keep
// their values, and a field ends where the next begins.
TEST(MaskCredentials, OrdinaryTextsStayByteForByte) {
  for (const char* text : {
           "",
           "base_link",
           "/cam/color/image_raw",
           "camera_color_optical_frame#2",
           "main_color_frame_id:=camera_color_optical_frame#2",
           "config/params.yaml#section",
           "robot@example.com",
           "mail robot@example.com about it",
           "Error: x at robot@example.com",
           "http://loc-server:port_unset/dirt",
           "http post to http://10.0.0.7:8080: Connection refused",
           "http://10.0.0.7:8080 is down, ask admin@example.com",
           "http://10.0.0.7:8080/loc is down, ask admin@example.com",
           "uuid http://loc-server:port_unset/dirt refused: root 'http://***@h/r' is gone",
           "http://h/p?timeout=5&mode=x&flag",
           // Masked before, then placed in a line.
           "Read loc_url Success Value Is http://***@h/loc?token=***.",
           "flow.yaml?token=*** is not a readable file",
           "http://[::1]:80/x?a=1&flag#f=2",
           "package://fixture_arm_description/urdf/arm.urdf",
           "keyframe_count: 12",
           "max_keypoints=500",
           "use_bypass_filter:=true",
           "passthrough_z_min=0.2",
           "author: someone",
           "tokenizer_path: /opt/t.json",
           "monkey=1",
           "passes=3 frame_id=camera_link",
           "signal=3",
           "design: a",
           "time: 12:30:01",
           "key:",
           "token=",
           "invalid node; first invalid key: \"model_path\"",
           "compartment id 'a/b' holds '/' but is not an absolute path",
           "[自适应修正] toilet_id=c7 task=open_lid",
           // A number after the ':' reads as a port: this cannot be told
           // from a host and port, so it stays.
           "https://user:1234",
       }) {
    EXPECT_EQ(MaskCredentials(text), text);
  }
}

// A parameter or argument whose name says secret shows no value at all; any
// other shows its value with credentials masked.
TEST(MaskCredentials, NamesThatSpeakOfASecret) {
  for (const char* name : {"db_password", "api_token", "API_KEY", "apiKey", "APIKEY",
                           "client_secret", "x_auth_token", "X-Amz-Signature", "x-amz-sig", "sig",
                           "pwd", "OAuthToken", "Authorization", "credential", "secret.key"}) {
    EXPECT_TRUE(NameSpeaksOfSecret(name)) << name;
    EXPECT_EQ(MaskNamedValue(name, "plain words"), "***") << name;
  }
  for (const char* name :
       {"loc_url", "keyframe_count", "max_keypoints", "bypass_filter", "author", "tokenizer_path",
        "monkey", "passes", "passthrough_z_min", "signal_level", "design", "camera_topics", ""}) {
    EXPECT_FALSE(NameSpeaksOfSecret(name)) << name;
    EXPECT_EQ(MaskNamedValue(name, "plain words"), "plain words") << name;
  }
  EXPECT_EQ(MaskNamedValue("loc_url", "http://u:p@h/"), "http://***@h/");
}

// Masking what was masked changes nothing, for texts mixing every form.
TEST(MaskCredentials, MaskingTwiceChangesNothing) {
  const std::vector<std::string> pieces = {
      "http", "://", ":",    "@",  "/",   "?",        "#",     "&",      "=",
      ":=",   " ",   "\n",   "  ", "'",   "\"",       "- ",    "-",      "{",
      "}",    ",",   "[",    ">-", "|",   "password", "token", "Bearer", "Authorization",
      "user", "h",   "8080", "x",  "***", "secret",   "key"};
  std::mt19937 random(46);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 24);
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    for (int i = length(random); i > 0; --i) text += pieces[piece(random)];
    const std::string once = MaskCredentials(text);
    ASSERT_EQ(MaskCredentials(once), once) << "in: " << text;
  }
}

}  // namespace
