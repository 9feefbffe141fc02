// Long base64 runs set aside while a request is read as YAML: every field
// reads back as the whole text would have given it.
#include "utils/long_runs.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>

namespace {

using nuvexia::perception::utils::LongRunsAside;

TEST(LongRunsAside, FieldsReadAsFromTheWholeText) {
  const std::string run(5000, 'Q');
  const std::string cases[] = {
      "image: " + run + "\n",
      "image: \"data:image/png;base64," + run + "==\"\n",
      "image: '" + run + "'\n",
      "image: |\n  " + run + "\n  " + run + "\n",
      "image: [" + run + ", " + run + "]\n",
      // A run after a backslash may continue an escape: read in place.
      "image: \"\\u0041" + run + "\"\n",
      // The caller's own text that looks like a marker stays as it is.
      "image: LongRun0qZ0Z " + run + " LongRun0qqZ0Z\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    const LongRunsAside aside(text, 4096);
    EXPECT_EQ(aside.text().size() < 200, text.find('\\') == std::string::npos);
    const YAML::Node whole = YAML::Load(text)["image"];
    const YAML::Node read = YAML::Load(aside.text())["image"];
    if (whole.IsSequence()) {
      ASSERT_EQ(read.size(), whole.size());
      for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(aside.Restored(read[i].as<std::string>()), whole[i].as<std::string>());
      }
    } else {
      EXPECT_EQ(aside.Restored(read.as<std::string>()), whole.as<std::string>());
    }
  }
  // Runs within the bound are read in place.
  const LongRunsAside short_runs("image: abc\n", 4096);
  EXPECT_EQ(short_runs.text(), "image: abc\n");
}

}  // namespace
