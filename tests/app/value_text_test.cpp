#include "value_text.h"

#include <gtest/gtest.h>

#include <limits>

#include "param_derivations.h"
#include "utils/credential_mask.h"

namespace nuvexia::perception {
namespace {

TEST(ValueText, TextsByMemberType) {
  struct Case {
    std::string got, want;
  };
  const std::vector<Case> cases = {
      {ValueText(0.1), "0.100000"},
      {ValueText(10.0), "10.000000"},
      {ValueText(0.003f), "0.003000"},
      {ValueText(-3), "-3"},
      {ValueText(true), "1"},
      {ValueText(false), "0"},
      {ValueText(std::string("base_link")), "base_link"},
      {ValueText(std::string()), ""},
      {ValueText(std::vector<std::string>{"/a/color/x", "/b/color/y"}), "/a/color/x, /b/color/y, "},
      {ValueText(std::vector<std::string>{}), ""},
      {ValueText(std::vector<double>{0.275, -0.5}), "0.275000, -0.500000, "},
      {ValueText(std::vector<double>{}), ""},
      // Large doubles print in full rather than being cut.
      {ValueText(1e300).substr(0, 4), "1000"},
      {std::to_string(std::string("x, y")), "x, y"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A string parameter, and each list item alone, is one whole value: a URL's
// user-info runs to its last '@' (a blank in the password too), an '@' in one
// item never swallows the items before it, a name that says secret hides the
// value whole. Its secrets are registered for every later line.
TEST(ValueText, ParameterValuesAreShownAsWholeValues) {
  EXPECT_EQ(ShownValue("loc_url", std::string("http://u:Vp1 w@h/loc?token=t")),
            "http://***@h/loc?token=***");
  EXPECT_EQ(ShownValue("camera_topics",
                       std::vector<std::string>{"http://h1/x", "user:Vp2x@h2", "/a/color/b"}),
            "http://h1/x, ***@h2, /a/color/b, ");
  EXPECT_EQ(ShownValue("db_password", std::string("Vp3 word")), "***");
  EXPECT_EQ(ShownValue("task_mode", 3), "3");
  EXPECT_EQ(utils::MaskCredentials("bad file: Vp1 w, Vp2x, Vp3 word"), "bad file: ***, ***, ***");
}

TEST(ParamDerivations, DepthTopicsFromColourTopics) {
  struct Case {
    std::vector<std::string> color;
    bool ok;
    std::vector<std::string> depth;
    std::string bad;
  };
  const std::vector<Case> cases = {
      {{"/cam_a/color/image_raw"}, true, {"/cam_a/depth/image_raw"}, ""},
      {{"/a/color/b/color/c"}, true, {"/a/depth/b/color/c"}, ""},
      {{"/x/color/i", "/y/color/j"}, true, {"/x/depth/i", "/y/depth/j"}, ""},
      {{}, true, {}, ""},
      {{"/usb_cam_front/image_raw/compressed"}, false, {}, "/usb_cam_front/image_raw/compressed"},
      // The topics before a bad one stay derived.
      {{"/x/color/i", "/colour/i", "/y/color/j"}, false, {"/x/depth/i"}, "/colour/i"},
      {{"/color"}, false, {}, "/color"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> depth;
    std::string bad;
    EXPECT_EQ(DeriveDepthTopics(c.color, depth, bad), c.ok);
    EXPECT_EQ(depth, c.depth);
    EXPECT_EQ(bad, c.bad);
  }
}

TEST(ParamDerivations, ConfigPathsGetExactlyOneSlash) {
  struct Case {
    const char* dir;
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"/share/config", "x.yaml", "/share/config/x.yaml"},
      {"/share/config", "/x.yaml", "/share/config/x.yaml"},
      {"/share/config/", "x.yaml", "/share/config/x.yaml"},
      {"/share/config/", "/x.yaml", "/share/config/x.yaml"},
      {"/share/config//", "//sub/x.yaml", "/share/config/sub/x.yaml"},
      {"/share/config", "", "/share/config/"},
      {"/share/config/", "", "/share/config/"},
      {"/", "x.yaml", "/x.yaml"},
      {"", "x.yaml", "/x.yaml"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JoinConfigPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
}

TEST(ParamDerivations, CameraInfoTopic) {
  struct Case {
    const char* image;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/usb_cam_front/image_raw/compressed", "/usb_cam_front/camera_info"},
      {"/cam/color/image_raw", "/cam/color/camera_info"},
      {"/a/image_raw/b/image_raw", "/a/camera_info"},
      {"/image_raw", "/camera_info"},
      {"/cam/color/image", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CameraInfoTopicOf(c.image), c.want) << c.image;
}

}  // namespace
}  // namespace nuvexia::perception
