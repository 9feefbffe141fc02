// The shape rules of the log masker, as a table of masked texts grouped by
// rule and a table of ordinary texts that stay byte for byte. No value is
// registered in this program, so only the shapes act.
#include "utils/credential_mask.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using nuvexia::perception::utils::MaskCredentials;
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

// Only the login goes; scheme, host, port, path and query stay as written. A
// raw password may hold any delimiter but a blank: the login runs to the
// last '@' of its word.
TEST(MaskCredentials, UrlLogins) {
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
      {"http://user:Hq1Wm2@[fe80::1%25eth0]:8080/x", "http://***@[fe80::1%25eth0]:8080/x", {"Hq1"}},
      {"http://user:a,b@host/", "http://***@host/", {"a,b"}},
      {"http://user:p/ss@host", "http://***@host", {"p/ss"}},
      {"http://user:p#ss@host", "http://***@host", {"p#ss"}},
      {"http://user:p?ss@host", "http://***@host", {"p?ss"}},
      {"http://user:12/ss@host", "http://***@host", {"12/ss"}},
      {"http://p@ss:w@rd@host/", "http://***@host/", {"ss:w", "rd@"}},
      {"http://user:pa_ss://w@host/loc", "http://***@host/loc", {"user", "pa_", "ss:", "w@"}},
      {"https://user:x1://y2://z3@host", "https://***@host", {"x1", "y2", "z3"}},
      // An '@' after the host may end a password holding '/' or '?'.
      {"http://u:p@host/x?mail=a@b", "http://***@b", {"u:p", "mail=a"}},
      {"value of parameter 'loc_url': cannot parse parameter value "
       "'[http://user:pa_ss://w@host/loc': end of sequence",
       "value of parameter 'loc_url': cannot parse parameter value '[http://***@host/loc': end of "
       "sequence",
       {"user", "pa_", "ss:", "w@"}},
      // A value cut short, say by a YAML comment: no host after the login.
      {"https://user:s3cret", "https://***", {"user", "s3cret"}},
      {"http://user:pa_ss://w", "http://***", {"user", "pa_", "ss", "w"}},
      {"Failed to parse urdf file: http://user:s3cret: No such file",
       "Failed to parse urdf file: http://*** No such file",
       {"user", "s3cret"}},
      // A password holding a blank: each word is masked as a login of its own.
      {"https://u:Zq7 ab://Xw9k@h/loc", "https://*** ab://***@h/loc", {"Zq7", "Xw9k"}},
  });
}

// "user:pass@host" without a scheme: a word of its own, never spanning a
// blank, a bracket or a quote.
TEST(MaskCredentials, LoginsWithoutScheme) {
  ExpectMasked({
      {"user:pw@host:8080/path", "***@host:8080/path", {"user", "pw"}},
      {"Du5:Dp4@10.0.0.8:8080/d?password=Dq6", "***@10.0.0.8:8080/d?password=***", {"Dp4", "Dq6"}},
      {"user:pa_ss://w@host/loc", "***@host/loc", {"user", "pa_", "ss:", "w@"}},
      {"value '[user:pa_ss://w@host/loc'", "value '[***@host/loc'", {"user", "pa_", "w@"}},
      {"sent to (user:Pw4@h)", "sent to (***@h)", {"Pw4"}},
  });
}

// "name=value", "name:=value" and "name = value" anywhere; a value ends at
// its field's end.
TEST(MaskCredentials, AssignedValuesOfSecretNames) {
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
      // Blanks around '=': INI, TOML, the AWS credentials file.
      {"password = Pw1 Pw2", "password = ***", {"Pw1", "Pw2"}},
      {"[db]\npassword=Ini7\nhost=h", "[db]\npassword=***\nhost=h", {"Ini7"}},
      {"password = \"To9 ml\"\nport = 5", "password = \"***\"\nport = 5", {"To9"}},
      {"[default]\naws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCY+KEY\nregion = eu",
       "[default]\naws_secret_access_key = ***\nregion = eu",
       {"wJalr", "KEY"}},
      {"Cookie: sessionid=Se5xQ; theme=dark", "Cookie: sessionid=***; theme=dark", {"Se5xQ"}},
      // Names the list knows by a fused or numbered form.
      {"PGPASSWORD=Pg1 DBPASS=Db2 SECRETKEY=Sk3 accesstoken=At4",
       "PGPASSWORD=*** DBPASS=*** SECRETKEY=*** accesstoken=***",
       {"Pg1", "Db2", "Sk3", "At4"}},
      {"password1=Pw5 token2=Tk6 credentials=Cr7 api_keys=Ak8 jwt=Jw9",
       "password1=*** token2=*** credentials=*** api_keys=*** jwt=***",
       {"Pw5", "Tk6", "Cr7", "Ak8", "Jw9"}},
      {"WPA_PASSPHRASE=Wp1 wifi_psk=Wk2 passwd=Pd3",
       "WPA_PASSPHRASE=*** wifi_psk=*** passwd=***",
       {"Wp1", "Wk2", "Pd3"}},
  });
}

// YAML and JSON: a key stands first on its line, after "- ", a quote or a
// flow collection's '{', '[' or ','; a quoted name anywhere.
TEST(MaskCredentials, YamlAndJsonKeys) {
  ExpectMasked({
      {"password: x1y2", "password: ***", {"x1y2"}},
      {"password : Ya8", "password : ***", {"Ya8"}},
      {"db:\n  password: x1y2\n  host: h", "db:\n  password: ***\n  host: h", {"x1y2"}},
      {"- password: P1\n- user: u", "- password: ***\n- user: u", {"P1"}},
      {"users:\n  - name: u\n    password: P2\n",
       "users:\n  - name: u\n    password: ***\n",
       {"P2"}},
      {"{\"password\":\"x1y2\",\"user\":\"u\"}", "{\"password\":\"***\",\"user\":\"u\"}", {"x1y2"}},
      {"{\"password\" : \"Js9\", \"n\" : 1}", "{\"password\" : \"***\", \"n\" : 1}", {"Js9"}},
      {"{ \"api_key\" :12345, \"n\": 1}", "{ \"api_key\" :***, \"n\": 1}", {"12345"}},
      {"{'api_token': 'a\\'b', 'n': 1}", "{'api_token': '***', 'n': 1}", {"a\\'b"}},
      {"{user: u, password: x1y2}", "{user: u, password: ***}", {"x1y2"}},
      {"[a, password: Pf6, b]", "[a, password: ***, b]", {"Pf6"}},
      {"value of parameter 'db_password': cannot parse parameter value '[x1y2': end",
       "value of parameter 'db_password': ***': end",
       {"x1y2"}},
  });
}

// The forms a YAML value takes: an anchor, an '&' of its own, continuation
// lines, "''" escapes, block scalars, a value on the lines below its key.
TEST(MaskCredentials, YamlValueForms) {
  ExpectMasked({
      {"password: &pw An1c\nhost: h", "password: ***\nhost: h", {"An1c"}},
      {"password: P&ss1 # note", "password: ***", {"P&ss1"}},
      {"password: first Cn1\n  second Cn2\nhost: h",
       "password: ***\n  ***\nhost: h",
       {"Cn1", "Cn2"}},
      {"  - password: Li3\n      more Li4\n  - host: h",
       "  - password: ***\n      ***\n  - host: h",
       {"Li3", "Li4"}},
      {"password: 'it''s Q1' # x", "password: '***' # x", {"it", "Q1"}},
      {"password: \"multi Ml1\n  line Ml2\"\nhost: h",
       "password: \"***\n  ***\nhost: h",
       {"Ml1", "Ml2"}},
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
  });
}

// The credentials after an authorization scheme, to their true end.
TEST(MaskCredentials, TokensAfterAnAuthorizationScheme) {
  ExpectMasked({
      {"Authorization: Basic dXNlcjpwYXNzd29yZA==", "Authorization: Basic ***", {"dXNlcjpw"}},
      {"Authorization: Bearer ey.J9", "Authorization: Bearer ***", {"ey.J9"}},
      {"-H 'Authorization: Bearer QmVhcmVyVG9r=' -v",
       "-H 'Authorization: Bearer ***' -v",
       {"QmVhcmVy"}},
      {"{\"Authorization\": \"Basic dXNlcjpw==\"}",
       "{\"Authorization\": \"Basic ***\"}",
       {"dXNlcjpw"}},
      {"Proxy-Authorization: Negotiate YIIBng+Ab/9==, next",
       "Proxy-Authorization: Negotiate ***, next",
       {"YIIB"}},
      {"Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n1\", uri=\"/x\", "
       "response=\"6629fae49393a05397450978507c4ef1\", qop=auth",
       "Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n1\", uri=\"/x\", "
       "response=\"***\", qop=auth",
       {"6629fae4"}},
      {"Couldn't parse parameter override rule: '-p arm_perception_node:x:=Authorization: Bearer "
       "Be4rTk7Q'. Error: bad",
       "Couldn't parse parameter override rule: '-p arm_perception_node:x:=Authorization: Bearer "
       "***'. Error: bad",
       {"Be4rTk7Q"}},
      {"sent X-Auth basic dXNlcjpw, retrying", "sent X-Auth basic ***, retrying", {"dXNlcjpw"}},
  });
}

// Secrets known by their own form, wherever they stand.
TEST(MaskCredentials, KeyForms) {
  ExpectMasked({
      {"got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_ab-12 back",
       "got *** back",
       {"eyJzdWIi", "sig_ab"}},
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQ\nEAu1SU1LfVLPHCo\n"
       "-----END RSA PRIVATE KEY-----\nnext",
       "-----BEGIN RSA PRIVATE KEY-----***-----END RSA PRIVATE KEY-----\nnext",
       {"MIIE", "EAu1"}},
      // Cut off: the rest of the text is the key's.
      {"loaded -----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNz\naC1rZXk",
       "loaded -----BEGIN OPENSSH PRIVATE KEY-----***",
       {"b3Bl", "aC1r"}},
      {"access key AKIAIOSFODNN7EXAMPLE refused, ASIAY34FZKBOKMUTVV7A too",
       "access key *** refused, *** too",
       {"AKIAIOSF", "ASIAY34F"}},
  });
}

// Texts without a credential come back byte for byte: prose, times,
// addresses, JSON, locator lists before an "a@b", a host and port, quoted
// paths before a ':', names that merely hold "key", "pass", "auth" or
// "token", and what was masked before.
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
           "[12:30:45] task started by alice@example.com",
           "2024-05-01T12:30:45Z task started by alice@example.com",
           "2024-05-01T12:30:45.123+02:00 ops@example.com",
           "route fe80::1 via eth0, report to ops@example.com",
           "peer 00:1A:2B:3C:4D:5E joined, owner a@b",
           "{\"time\":\"12:30:45\",\"user\":\"alice@example.com\"}",
           "{\"ip\":\"fe80::1\",\"to\":\"a@b\",\"n\":[1,2]}",
           "Locator: UDPv4:[127.0.0.1]:7412 from a@b",
           "locators SHM:[_]:0 UDPv4:[192.168.1.5]:7400 for x@y",
           "POST https://loc.example.com: timeout, report to ops@example.com",
           "Failed to parse parameters from file '/data/auth/params.yaml': yaml-cpp: error at line "
           "3, column 5: illegal map value",
           "read yaml \"/etc/secret/engine.yaml\": bad file",
           "http://loc-server:port_unset/dirt",
           "http post to http://10.0.0.7:8080: Connection refused",
           "http://10.0.0.7:8080 is down, ask admin@example.com",
           "http://10.0.0.7:8080/loc is down, ask admin@example.com",
           "uuid http://loc-server:port_unset/dirt refused: root 'http://***@h/r' is gone",
           "http://h/p?timeout=5&mode=x&flag",
           "http://h/x?to=a@b",
           "Read loc_url Success Value Is http://***@h/loc?token=***.",
           "flow.yaml?token=*** is not a readable file",
           "http://[::1]:80/x?a=1&flag#f=2",
           "package://fixture_arm_description/urdf/arm.urdf",
           "key_frame_id: camera_link",
           "pass_through_min_z: 0.2",
           "auth_mode: basic",
           "token_count=12",
           "-p arm_perception_node:key_frame_id:=cam",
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
           "mode: Basic x",
           "if (token == null || a==b || key != 2)",
           "key:",
           "token=",
           "invalid node; first invalid key: \"model_path\"",
           "compartment id 'a/b' holds '/' but is not an absolute path",
           "[自适应修正] toilet_id=c7 task=open_lid",
           "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----",
           "AKIA is a prefix, AKIAIOSFODNN7EXAMPLEX is too long",
           "eyJ alone, eyJa.b.c is no token",
           // A number after the ':' reads as a port: this cannot be told
           // from a host and port, so it stays.
           "https://user:1234",
       }) {
    EXPECT_EQ(MaskCredentials(text), text);
  }
}

// Names whose value is hidden, and names that only look like them.
TEST(MaskCredentials, NamesThatSpeakOfASecret) {
  for (const char* name : {"db_password",
                           "api_token",
                           "API_KEY",
                           "apiKey",
                           "APIKEY",
                           "client_secret",
                           "x_auth_token",
                           "X-Amz-Signature",
                           "x-amz-sig",
                           "sig",
                           "pwd",
                           "OAuthToken",
                           "Authorization",
                           "Proxy-Authorization",
                           "credential",
                           "secret.key",
                           "auth",
                           "passwd",
                           "PGPASSWORD",
                           "DBPASS",
                           "SECRETKEY",
                           "accesstoken",
                           "password1",
                           "token2",
                           "credentials",
                           "api_keys",
                           "WPA_PASSPHRASE",
                           "wifi_psk",
                           "sessionid",
                           "session_id",
                           "jwt",
                           "private_key"}) {
    EXPECT_TRUE(NameSpeaksOfSecret(name)) << name;
  }
  for (const char* name : {"loc_url",
                           "keyframe_count",
                           "max_keypoints",
                           "bypass_filter",
                           "author",
                           "tokenizer_path",
                           "monkey",
                           "passes",
                           "passthrough_z_min",
                           "signal_level",
                           "design",
                           "camera_topics",
                           "key_frame_id",
                           "pass_through_min_z",
                           "auth_mode",
                           "token_count",
                           "bypass",
                           "keypoints",
                           "aws_access_key_id",
                           "response",
                           "x509",
                           ""}) {
    EXPECT_FALSE(NameSpeaksOfSecret(name)) << name;
  }
}

// Masking what was masked changes nothing, for texts mixing every form.
TEST(MaskCredentials, MaskingTwiceChangesNothing) {
  const std::vector<std::string> pieces = {"http",
                                           "://",
                                           ":",
                                           "@",
                                           "/",
                                           "?",
                                           "#",
                                           "&",
                                           "=",
                                           ":=",
                                           " ",
                                           "\n",
                                           "  ",
                                           "'",
                                           "\"",
                                           "- ",
                                           "-",
                                           "{",
                                           "}",
                                           ",",
                                           "[",
                                           "]",
                                           ">-",
                                           "|",
                                           "password",
                                           "token",
                                           "Bearer",
                                           "Basic",
                                           "Digest",
                                           "response=",
                                           "Authorization",
                                           "user",
                                           "h",
                                           "8080",
                                           "x",
                                           "***",
                                           "secret",
                                           "key",
                                           "==",
                                           "eyJa.",
                                           "AKIAIOSFODNN7EXAMPLE",
                                           "-----BEGIN RSA PRIVATE KEY-----",
                                           "-----END ",
                                           "&a",
                                           "; ",
                                           "''"};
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
