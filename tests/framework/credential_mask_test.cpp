#include "utils/credential_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nuvexia::perception::utils::MaskCredentials;

struct MaskCase {
  std::string in;
  std::vector<std::string> secrets;  // none may survive
  std::string kept;                  // must survive (the host, a name)
  std::string want;
};

void ExpectMasked(const std::vector<MaskCase>& cases) {
  for (const auto& c : cases) {
    const std::string out = MaskCredentials(c.in);
    for (const auto& secret : c.secrets) EXPECT_EQ(out.find(secret), std::string::npos) << c.in;
    EXPECT_NE(out.find(c.kept), std::string::npos) << c.in << " -> " << out;
    EXPECT_EQ(out, c.want) << c.in;
    // Lines are masked once more on their way (a value inside a line).
    EXPECT_EQ(MaskCredentials(out), out) << c.in;
  }
}

TEST(MaskCredentials, UrlShapesLoseEverySecretAndKeepTheHost) {
  ExpectMasked({
      // Plain logins.
      {"http://user:secret@10.0.0.5:8080/loc",
       {"user", "secret"},
       "10.0.0.5:8080/loc",
       "http://***@10.0.0.5:8080/loc"},
      {"https://user:secret@host/a", {"secret"}, "host/a", "https://***@host/a"},
      {"ftp://a:b@h1/x", {"a:b"}, "h1/x", "ftp://***@h1/x"},
      {"sftp://robot:pw@nas/data", {"robot", "pw"}, "nas/data", "sftp://***@nas/data"},
      {"https://t0k3n@host", {"t0k3n"}, "host", "https://***@host/"},
      // Raw forms libcurl reads differently from what was meant.
      {"http://user:a,b@host/", {"a,b"}, "host", "http://***@host/"},
      {"user:pw@host:8080/path", {"user", "pw"}, "host:8080/path", "http://***@host:8080/path"},
      {"http://host/p?token=abc", {"abc"}, "host/p?token=", "http://host/p?token=***"},
      {"http://host/p?password=abc&x=1",
       {"abc", "x=1"},
       "host/p?password=",
       "http://host/p?password=***&x=***"},
      {"http://user:p/ss@host", {"p/ss", "user"}, "host", "http://***@host/"},
      {"http://user:p#ss@host", {"p#ss", "user"}, "host", "http://***@host/"},
      {"http://user:p?ss@host", {"p?ss", "user"}, "host", "http://***@host/"},
      {"http://user:pa ss@host/", {"pa", "ss@"}, "host", "http://***@host/"},
      // libcurl takes "12" for a port and the rest for path or fragment.
      {"http://user:12/ss@host", {"12", "ss@"}, "host", "http://***@host/"},
      {"http://user:12#ss@host", {"12", "ss@"}, "host", "http://***@host/"},
      {"http://p@ss:w@rd@host/", {"ss:w", "rd@"}, "host", "http://***@host/"},
      {"http://user:pa://ss@host", {"pa:", "ss@"}, "host", "http://***@host/"},
      {"user:pa ss@host", {"pa", "ss@"}, "host", "http://***@host/"},
      {"http://user:p%40ss@h", {"p%40ss"}, "@h", "http://***@h/"},
      {"https://:pw@h", {"pw"}, "@h", "https://***@h/"},
      {"imap://u;AUTH=x:pw@h", {"AUTH", "pw"}, "@h", "imap://***@h/"},
      {"HTTP://U:PW@H/", {"PW"}, "@H", "http://***@H/"},
      {"http:/u:pw@h", {"pw"}, "@h", "http://***@h/"},
      // Query and fragment values, names kept.
      {"10.0.0.7:8080/loc?key=abc",
       {"abc"},
       "10.0.0.7:8080/loc?key=",
       "http://10.0.0.7:8080/loc?key=***"},
      {"http://[::1]:80/x?a=1&flag#f=2",
       {"a=1", "flag", "f=2"},
       "[::1]:80/x?a=",
       "http://[::1]:80/x?a=***&***#f=***"},
      {"http://h/#access_token=abc", {"abc"}, "h/#access_token=", "http://h/#access_token=***"},
      // Refused by libcurl (port out of range, blank): masked as text.
      {"http://u:pw@h:99999/x?token=abc",
       {"pw", "abc"},
       "h:99999/x?token=",
       "http://***@h:99999/x?token=***"},
      {"http://h/x?a=1 b", {"1 b"}, "h/x?a=", "http://h/x?a=***"},
      // Several URLs in one text.
      {"ftp://a:b@h1/x, http://c:d@h2",
       {"a:b", "c:d"},
       "h1/x, http://***@h2",
       "ftp://***@h1/x, http://***@h2/"},
      // "://" inside a password, after a character.
      {"http://user:pa_ss://w@host/loc",
       {"user", "pa_", "ss:", "w@"},
       "@host/loc",
       "http://***@host/loc"},
      {"https://user:x1://y2://z3@host", {"x1", "y2", "z3"}, "@host", "https://***@host/"},
      {"user:pa_ss://w@host/loc", {"user", "pa_", "ss:", "w@"}, "@host/loc", "http://***@host/loc"},
      {"value '[user:pa_ss://w@host/loc'",
       {"user", "pa_", "ss:", "w@"},
       "value '[http://***@",
       "value '[http://***@host/loc'"},
      // A login with no host after it: a value cut by a YAML comment.
      {"https://user:s3cret", {"user", "s3cret"}, "https://", "https://***"},
      {"http://user:pa_ss://w", {"user", "pa_", "ss", "w"}, "http://", "http://***"},
      // A file name joined to a folder.
      {"/etc/config/https://u:s3cret",
       {"s3cret"},
       "/etc/config/https://",
       "/etc/config/https://***"},
      {"/etc/confighttp://u:pw@h/x.yaml",
       {"u:pw"},
       "/etc/confighttp://***@h/x.yaml",
       "/etc/confighttp://***@h/x.yaml"},
      {"bad file: /opt/a.yaml?token=Tk4",
       {"Tk4"},
       "bad file: /opt/a.yaml?token=",
       "bad file: /opt/a.yaml?token=***"},
      {"Failed to parse urdf file: http://user:s3cret",
       {"s3cret"},
       "Failed to parse urdf file: http://",
       "Failed to parse urdf file: http://***"},
      {"value of parameter 'loc_url': cannot parse parameter value "
       "'[http://user:pa_ss://w@host/loc': end of sequence",
       {"user", "pa_", "ss:", "w@"},
       "'[http://***@host/loc'",
       "value of parameter 'loc_url': cannot parse parameter value '[http://***@host/loc': end of "
       "sequence"},
      {"cannot parse parameter value '[http://u:s3cr3t@h': end of sequence",
       {"s3cr3t"},
       "cannot parse parameter value '[http://***@h'",
       "cannot parse parameter value '[http://***@h': end of sequence"},
  });
}

// An '@' after the host may end a raw password that holds '/', '?' or '#':
// everything before it is masked, the host with it.
TEST(MaskCredentials, AtSignAfterTheHostMasksAllBeforeIt) {
  ExpectMasked({
      {"http://host/a@b", {"host/a"}, "@b", "http://***@b/"},
      {"http://host/x?mail=a@b", {"mail=a"}, "@b", "http://***@b/"},
      {"http://u:p@host/x?mail=a@b", {"u:p", "mail=a"}, "@b", "http://***@b/"},
  });
}

TEST(MaskCredentials, SecretAssignmentsOutsideUrls) {
  ExpectMasked({
      {"token=abc", {"abc"}, "token=", "token=***"},
      {"x=1&API_KEY=zz&y=2", {"zz"}, "x=1&API_KEY=***&y=2", "x=1&API_KEY=***&y=2"},
      {"db_password:=pa ss", {"pa ss"}, "db_password:=", "db_password:=***"},
      {"http://h/x;token=abc/y", {"abc"}, "h/x;token=", "http://h/x;token=***"},
      {"upload.bin sig=ab12cd", {"ab12cd"}, "upload.bin sig=", "upload.bin sig=***"},
      {"X-Amz-Signature=ab12&x=1", {"ab12"}, "&x=1", "X-Amz-Signature=***&x=1"},
      // YAML, JSON and HTTP header forms.
      {"password: x1y2", {"x1y2"}, "password: ", "password: ***"},
      {"db:\n  password: x1y2\n  host: h",
       {"x1y2"},
       "\n  host: h",
       "db:\n  password: ***\n  host: h"},
      {"{\"password\":\"x1y2\",\"user\":\"u\"}",
       {"x1y2"},
       "\"user\":\"u\"",
       "{\"password\":\"***\",\"user\":\"u\"}"},
      {"{'api_token': 'a\\'b', 'n': 1}", {"a\\'b"}, "'n': 1", "{'api_token': '***', 'n': 1}"},
      {"Authorization: Bearer ey.J9", {"ey.J9", "Bearer"}, "Authorization: ", "Authorization: ***"},
      {"\"Authorization: Bearer ey.J9\"", {"ey.J9"}, "\"Authorization: ", "\"Authorization: ***"},
      {"{user: u, password: x1y2}", {"x1y2"}, "{user: u, password: ", "{user: u, password: ***"},
      {"value of parameter 'db_password': cannot parse parameter value '[x1y2': end",
       {"x1y2"},
       "value of parameter 'db_password': ",
       "value of parameter 'db_password': ***"},
  });
}

// A parameter or argument whose name says secret shows no value at all; any
// other shows its value with credentials masked.
TEST(MaskCredentials, ValuesOfSecretNamesAreHiddenWhole) {
  using nuvexia::perception::utils::MaskNamedValue;
  using nuvexia::perception::utils::NameSpeaksOfSecret;
  for (const char* name : {"db_password", "api_token", "API_KEY", "client_secret", "auth_header",
                           "x-amz-sig", "sig", "signature", "pwd"}) {
    EXPECT_TRUE(NameSpeaksOfSecret(name)) << name;
    EXPECT_EQ(MaskNamedValue(name, "plain words"), "***") << name;
  }
  for (const char* name : {"loc_url", "urdf_path", "signal_level", "design", "task_mode",
                           "camera_topics", "workflow_path"}) {
    EXPECT_FALSE(NameSpeaksOfSecret(name)) << name;
    EXPECT_EQ(MaskNamedValue(name, "plain words"), "plain words") << name;
  }
  EXPECT_EQ(MaskNamedValue("loc_url", "http://u:p@h/"), "http://***@h/");
}

TEST(MaskCredentials, TextWithoutCredentialsIsUnchanged) {
  for (const char* text : {"",
                           "xxxx",
                           "base_link",
                           "/cam/color/image_raw",
                           "/a/color/x, /b/color/y, ",
                           "[a, b]",
                           "http://10.0.0.5:8080/loc",
                           "https://host/a/b.yaml",
                           "package://fixture_arm_description/urdf/arm.urdf",
                           "/share/config/perception_params.yaml",
                           "x=1&y=2",
                           "--ros-args",
                           "-p",
                           "http://10.0.0.5:8080 is down",
                           "host:8080",
                           "signal=3",
                           "design: a",
                           "time: 12:30:01",
                           "key:",
                           "token=",
                           "invalid node; first invalid key: \"model_path\""}) {
    EXPECT_EQ(MaskCredentials(text), text);
  }
}

}  // namespace
