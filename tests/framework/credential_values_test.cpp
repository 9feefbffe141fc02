// Secrets found where the structure is known (a parameter's value, one
// command-line argument, one request field), and hidden afterwards in any
// line that echoes them, however the line is shaped.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "utils/credential_mask.h"

namespace {

namespace utils = nuvexia::perception::utils;
using utils::MaskCredentials;
using utils::MaskNamedValue;
using utils::SecretOrigin;
using utils::SecretsOfValue;

bool Holds(const std::vector<std::string>& secrets, const std::string& secret) {
  return std::find(secrets.begin(), secrets.end(), secret) != secrets.end();
}

struct ValueCase {
  std::string name;
  std::string value;
  std::string shown;                 // MaskNamedValue
  std::vector<std::string> secrets;  // among SecretsOfValue
};

TEST(CredentialValues, WholeValuesAreJudgedWhole) {
  const std::vector<ValueCase> cases = {
      // A URL's user-info runs to the value's last '@': blanks, '/', ','
      // and an IPv6 host do not cut it.
      {"loc_url",
       "http://user:Hq1 Wm2/Xv3,Jp4@[fe80::1%25eth0]:8080/x",
       "http://***@[fe80::1%25eth0]:8080/x",
       {"user:Hq1 Wm2/Xv3,Jp4", "Hq1 Wm2/Xv3,Jp4", "Hq1%20Wm2%2FXv3%2CJp4",
        "dXNlcjpIcTEgV20yL1h2MyxKcDQ"}},
      {"uuid", "https://Uu3:Uq4 ab://Uw5@h/c7", "https://***@h/c7", {"Uq4 ab://Uw5"}},
      // Percent-encoded in the URL: the plain password too.
      {"", "http://svc:p%40ss%20Wd@h/", "http://***@h/", {"p%40ss%20Wd", "p@ss Wd"}},
      {"", "https://t0k3nAb@host", "https://***@host", {"t0k3nAb"}},
      // Under a secret-speaking name the whole value is the secret.
      {"db_password", "Dbp1 two words", "***", {"Dbp1 two words"}},
      {"x_api_key", "http://h/x", "***", {"http://h/x"}},
      // Shapes inside a value: each masked span is found.
      {"aruco_detection_config_path",
       "Authorization: Bearer Ab9xyz",
       "Authorization: Bearer ***",
       {"Ab9xyz"}},
      {"imu_euler_topic", "password: Ya7 Yb8", "password: ***", {"Ya7 Yb8"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskNamedValue(c.name, c.value), c.shown) << c.value;
    const std::vector<std::string> secrets = SecretsOfValue(c.name, c.value);
    for (const auto& secret : c.secrets) EXPECT_TRUE(Holds(secrets, secret)) << secret;
  }
}

TEST(CredentialValues, OrdinaryValuesHoldNoSecret) {
  for (const char* value :
       {"camera_link", "http://h/x?to=a@b", "robot@example.com", "http://10.0.0.7:8080/loc",
        "keyframe_count: 12", "[12:30:45] task started by alice@example.com",
        "/data/auth/params.yaml", ""}) {
    EXPECT_TRUE(SecretsOfValue("frame", value).empty()) << value;
    EXPECT_EQ(MaskNamedValue("frame", value), value);
  }
}

// What a library prints of a value, away from the value's structure, is
// hidden once the value was registered: the password alone, percent-encoded,
// in a Basic header, in a path.
TEST(CredentialValues, RegisteredValuesAreHiddenInEveryLaterLine) {
  utils::RegisterValueSecrets("loc_url", "http://user:Hq1 Wm2/Xv3,Jp4@[fe80::1%25eth0]:8080/x",
                              SecretOrigin::kStartup);
  utils::RegisterValueSecrets("db_password", "Dbp1 two words", SecretOrigin::kStartup);
  for (const char* line : {
           "connect to [fe80::1%25eth0]:8080 as user:Hq1 Wm2/Xv3,Jp4 failed",
           "bad file: /mnt/Hq1 Wm2/Xv3,Jp4/x.yaml",
           "GET /x?p=Hq1%20Wm2%2FXv3%2CJp4",
           "> Authorization: Basic dXNlcjpIcTEgV20yL1h2MyxKcDQ=",
           "value 'Dbp1 two words' out of range",
       }) {
    const std::string out = MaskCredentials(line);
    for (const char* secret : {"Hq1", "Wm2", "Xv3", "Jp4", "dXNlcjpIcTE", "Dbp1", "two words"}) {
      EXPECT_EQ(out.find(secret), std::string::npos) << line << " -> " << out;
    }
    EXPECT_EQ(MaskCredentials(out), out);
  }
  EXPECT_EQ(MaskCredentials("bad file: /mnt/Hq1 Wm2/Xv3,Jp4/x.yaml"), "bad file: /mnt/***/x.yaml");
}

// Each field of a request, nested and listed ones too, by its own name; a
// text that is not YAML as one value.
TEST(CredentialValues, RequestFieldsAreRegistered) {
  utils::RegisterRequestSecrets(
      "req_type: init\n"
      "uuid: \"https://Rq1u:Rq2 pw@h/c7\"\n"
      "server: {token: Rq3tok, hosts: [a, \"http://Rq4u:Rq5pw@b\"]}\n"
      "api_keys: [Rq6key, Rq7key]\n"
      "note: \"Authorization: Bearer Rq8tok\"\n");
  utils::RegisterRequestSecrets("{not yaml: [ http://Rq9u:RqApw@h");
  // Beside an image too long to be a registered value.
  utils::RegisterRequestSecrets("image: " + std::string(100000, 'Q') + "\npassword: RqBpw\n");
  const std::string line =
      "task c7 from Rq1u:Rq2 pw, Rq3tok, Rq4u:Rq5pw, Rq6key, Rq7key, Rq8tok, Rq9u:RqApw, RqBpw";
  EXPECT_EQ(MaskCredentials(line), "task c7 from ***, ***, ***, ***, ***, ***, ***, ***");
  // Ordinary fields stay ordinary.
  EXPECT_EQ(MaskCredentials("req_type init uuid c7 hosts a"), "req_type init uuid c7 hosts a");
}

// Masking twice changes nothing, with registered values among the shapes,
// values holding '*' and "***" too.
TEST(CredentialValues, MaskingTwiceChangesNothingWithRegisteredValues) {
  const std::vector<std::string> values = {"Pw*1x", "x***y9", "Rq-7/b", "abc@hostq", "token"};
  utils::ProcessSecrets().Register(values, SecretOrigin::kStartup);
  std::vector<std::string> pieces = {"http://", ":", "@", "/",  " ",  "\n", "password: ", "=",
                                     "***",     "*", "x", "y9", "Pw", "1x", "Bearer ",    "'"};
  pieces.insert(pieces.end(), values.begin(), values.end());
  std::mt19937 random(52);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 16);
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    for (int i = length(random); i > 0; --i) text += pieces[piece(random)];
    const std::string once = MaskCredentials(text);
    ASSERT_EQ(MaskCredentials(once), once) << "in: " << text;
    for (const std::string& value : values) ASSERT_EQ(once.find(value), std::string::npos) << text;
  }
}

}  // namespace
