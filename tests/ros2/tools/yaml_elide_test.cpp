// Long sequences of echoed messages cut short, in the block style of the
// generated printers (ours and ROS 2 Humble's).
#include <gtest/gtest.h>

#include "yaml_elide.hpp"

namespace {

using ros_cli::elideLongSequences;

TEST(YamlElide, CutsEachSequenceAfterTheLimit) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"top-level scalars", "height: 2\ndata:\n- 1\n- 2\n- 3\n- 4\n- 5\nstep: 1\n",
       "height: 2\ndata:\n- 1\n- 2\n- '... 3 more'\nstep: 1\n"},
      {"nested at the end", "header:\n  frame_id: a\n  data:\n  - 1\n  - 2\n  - 3\n",
       "header:\n  frame_id: a\n  data:\n  - 1\n  - 2\n  - '... 1 more'\n"},
      {"short ones untouched", "data:\n- 1\n- 2\nname: []\n", "data:\n- 1\n- 2\nname: []\n"},
      // Humble's printer: a structure item is "-" then its fields below.
      {"structures, Humble style",
       "fields:\n-\n  name: x\n  offset: 0\n-\n  name: y\n-\n  name: z\n  offset: 8\nis_dense: "
       "true\n",
       "fields:\n-\n  name: x\n  offset: 0\n-\n  name: y\n- '... 1 more'\nis_dense: true\n"},
      // Ours: the first field on the dash line; inner sequences of a cut
      // item are dropped with it, those of a kept item cut on their own.
      {"structures, layer style",
       "markers:\n- id: 1\n  points:\n  - 1\n  - 2\n  - 3\n- id: 2\n  points:\n  - 4\n- id: 3\n",
       "markers:\n- id: 1\n  points:\n  - 1\n  - 2\n  - '... 1 more'\n- id: 2\n  points:\n  - 4\n- "
       "'... 1 more'\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(elideLongSequences(c.in, 2), c.out) << c.name;
}

}  // namespace
