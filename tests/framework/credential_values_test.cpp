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
      // The authority ends at its first '/', '?' or '#': an '@' in the query
      // leaves the password whole; the reading to the last '@' is kept too.
      {"registry_url",
       "https://ops:S3cretPw9@registry.local/api?notify=ops@example.com",
       "https://***@example.com",
       {"ops:S3cretPw9", "S3cretPw9", "b3BzOlMzY3JldFB3OQ",
        "S3cretPw9@registry.local/api?notify=ops"}},
      // Percent-encoded in the URL: the plain password too.
      {"", "http://svc:p%40ss%20Wd@h/", "http://***@h/", {"p%40ss%20Wd", "p@ss Wd"}},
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
  // A user name without a password is no secret by value; its URL still
  // shows it masked.
  for (const char* value :
       {"rtsp://camera@192.168.1.64:554/stream", "http://camera:@h/x", "https://t0k3nAb@host"}) {
    EXPECT_TRUE(SecretsOfValue("loc_url", value).empty()) << value;
  }
  EXPECT_EQ(MaskNamedValue("loc_url", "rtsp://camera@192.168.1.64:554/stream"),
            "rtsp://***@192.168.1.64:554/stream");
}

// What a library prints of a value, away from the value's structure, is
// hidden once the value was registered: the password alone, percent-encoded,
// in a Basic header, in a path.
TEST(CredentialValues, RegisteredValuesAreHiddenInEveryLaterLine) {
  utils::RegisterValueSecrets("loc_url", "http://user:Hq1 Wm2/Xv3,Jp4@[fe80::1%25eth0]:8080/x");
  utils::RegisterValueSecrets("db_password", "Dbp1 two words");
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

// Each field of a request, nested and listed ones too, by its own name,
// while the request is handled; a text that is no YAML registers nothing
// (the shapes still mask what a line quotes of it).
TEST(CredentialValues, RequestFieldsAreHiddenWhileTheRequestIsHandled) {
  const std::string line =
      "task c7 from Rq1u:Rq2 pw, Rq3tok, Rq4u:Rq5pw, Rq6key, Rq7key, Rq8tok, RqBpw";
  {
    const auto first = utils::RegisterRequestSecrets(
        "req_type: init\n"
        "uuid: \"https://Rq1u:Rq2 pw@h/c7\"\n"
        "server: {token: Rq3tok, hosts: [a, \"http://Rq4u:Rq5pw@b\"]}\n"
        "api_keys: [Rq6key, Rq7key]\n"
        "note: \"Authorization: Bearer Rq8tok\"\n");
    // Beside an image too long to be a registered value.
    const auto second =
        utils::RegisterRequestSecrets("image: " + std::string(100000, 'Q') + "\npassword: RqBpw\n");
    const auto unread = utils::RegisterRequestSecrets("{not yaml: [ Rq9u:RqApw");
    EXPECT_EQ(MaskCredentials(line), "task c7 from ***, ***, ***, ***, ***, ***, ***");
    EXPECT_EQ(MaskCredentials("unread Rq9u:RqApw, [ http://Rq9u:RqApw@h"),
              "unread Rq9u:RqApw, [ http://***@h");
    // Ordinary fields stay ordinary.
    EXPECT_EQ(MaskCredentials("req_type init uuid c7 hosts a"), "req_type init uuid c7 hosts a");
  }
  EXPECT_EQ(MaskCredentials(line), line);
}

// A field reached through an alias is judged by the name it stands under:
// a scalar, a list and a list of lists anchored under ordinary names and
// aliased under secret ones, an alias used as a key.
TEST(CredentialValues, AliasedFieldsAreJudgedWhereTheyStand) {
  const auto request = utils::RegisterRequestSecrets(
      "note: &s Al1scalar\n"
      "items: &l [Al2item, [Al3deep, &m [Al4nest]], {k: v}]\n"
      "more: &n [*m, Al5item]\n"
      "password: *s\n"
      "api_keys: *l\n"
      "tokens: *n\n"
      "*s : Al6value\n");
  EXPECT_EQ(MaskCredentials("Al1scalar Al2item Al3deep Al4nest Al5item Al6value v"),
            "*** *** *** *** *** Al6value v");
}

// Billion laughs: ten anchors, each a list of nine aliases of the one before,
// as a field, under an unused key, under a secret name and as keys, read in
// time linear in their text (a walk of the expanded tree takes hours), each
// distinct scalar once.
TEST(CredentialValues, AliasBombsAreReadOnce) {
  std::string bomb = "a0: &a0 [Bm0laugh, \"http://Bu1:Bp2word@h/\"]\n";
  for (int i = 1; i <= 9; ++i) {
    const std::string before = "*a" + std::to_string(i - 1);
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + before;
    for (int j = 1; j < 9; ++j) bomb += ", " + before;
    bomb += "]\n";
  }
  for (const std::string& use : {std::string("uuid: *a9\n"), std::string("spare: *a9\n"),
                                 std::string("passwords: *a9\n"), std::string("? *a9\n: *a9\n")}) {
    SCOPED_TRACE(use);
    const auto request = utils::RegisterRequestSecrets(bomb + use);
    EXPECT_EQ(MaskCredentials("Bp2word"), "***");
    const bool secret = use.rfind("passwords", 0) == 0;
    EXPECT_EQ(MaskCredentials("Bm0laugh"), secret ? "***" : "Bm0laugh");
  }
  EXPECT_EQ(MaskCredentials("Bp2word"), "Bp2word");
}

// A request's registration stops at the registry's request bounds: the
// first values are hidden, the rest of the request is not read.
TEST(CredentialValues, RequestRegistrationStopsAtTheBounds) {
  const utils::SecretRegistryLimits limits;
  std::string text = "passwords:\n";
  for (std::size_t i = 0; i < 3 * limits.max_values; ++i)
    text += "- Cap" + std::to_string(i) + "x\n";
  {
    const auto request = utils::RegisterRequestSecrets(text);
    EXPECT_EQ(utils::ProcessSecrets().Count(SecretOrigin::kRequest), limits.max_values);
    EXPECT_EQ(MaskCredentials("Cap0x Cap1023x Cap1024x"), "*** *** Cap1024x");
  }
  // Nor is more of its text read than would hold those values many times
  // over: what was found before is kept, a field far behind is not read.
  std::string ordinary = "password: Early9pw\nframes:\n";
  while (ordinary.size() < 32 * limits.max_bytes) ordinary += "- frame_0123456789\n";
  const auto request = utils::RegisterRequestSecrets(ordinary + "token: Late9tok\n");
  EXPECT_EQ(MaskCredentials("Early9pw Late9tok"), "*** Late9tok");
}

// A command-line value is registered as typed and as the client library
// reads it: YAML quotes and tags gone, a list's items one by one.
TEST(CredentialValues, ArgumentsAreRegisteredAsTypedAndAsRead) {
  utils::RegisterArgumentSecrets("api_token", "\"Tk9 pQ2w\"");
  utils::RegisterArgumentSecrets("pin_password", "'20240501'");
  utils::RegisterArgumentSecrets("db_password", "!!str Zq7Xw9kP");
  utils::RegisterArgumentSecrets("api_keys", "[Ak1list, Ak2list]");
  utils::RegisterArgumentSecrets("dirty_detection_url",
                                 "'http://u:Hq8 Wm8/Xv8,Jp8@[fe80::1%25eth0]:8080/x'");
  EXPECT_EQ(MaskCredentials("Tk9 pQ2w, 20240501, Zq7Xw9kP, Ak1list, Ak2list, Hq8 Wm8/Xv8,Jp8"),
            "***, ***, ***, ***, ***, ***");
  EXPECT_EQ(
      MaskNamedValue("dirty_detection_url", "'http://u:Hq8 Wm8/Xv8,Jp8@[fe80::1%25eth0]:8080/x'"),
      "'http://***@[fe80::1%25eth0]:8080/x'");
}

// Masking twice changes nothing, with registered values among the shapes,
// values holding '*' and "***" too.
TEST(CredentialValues, MaskingTwiceChangesNothingWithRegisteredValues) {
  const std::vector<std::string> values = {"Pw*1x", "x***y9", "Rq-7/b", "abc@hostq", "token"};
  utils::ProcessSecrets().Register(values);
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
