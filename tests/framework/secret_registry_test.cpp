// The registry of secret values: exact masking against a brute-force
// reference, its bounds, and use from many threads at once.
#include "utils/secret_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using nuvexia::perception::utils::SecretOrigin;
using nuvexia::perception::utils::SecretRegistry;
using nuvexia::perception::utils::SecretRegistryLimits;

std::string Masked(const SecretRegistry& registry, const std::string& text) {
  return registry.Mask(text).value_or(text);
}

// Every byte any occurrence of any value covers, joined into runs, each run
// one "***": the plain definition, by brute force.
std::string ReferenceMask(const std::vector<std::string>& values, const std::string& text) {
  std::vector<bool> covered(text.size(), false);
  for (const std::string& value : values) {
    for (std::size_t at = text.find(value); at != std::string::npos;
         at = text.find(value, at + 1)) {
      for (std::size_t i = at; i < at + value.size(); ++i) covered[i] = true;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!covered[i]) {
      out += text[i];
    } else if (i == 0 || !covered[i - 1]) {
      out += "***";
    }
  }
  return out;
}

TEST(SecretRegistry, MasksEveryOccurrenceAsTheReferenceDoes) {
  // A small alphabet makes overlaps, nested values and shared prefixes common.
  std::mt19937 random(52);
  std::uniform_int_distribution<int> letter('a', 'd');
  const auto word = [&](int length) {
    std::string w;
    for (int i = 0; i < length; ++i) w += static_cast<char>(letter(random));
    return w;
  };
  std::uniform_int_distribution<int> count(1, 12);
  std::uniform_int_distribution<int> value_length(4, 9);
  std::uniform_int_distribution<int> text_length(0, 80);
  for (int round = 0; round < 2000; ++round) {
    SecretRegistry registry;
    std::vector<std::string> values;
    for (int i = count(random); i > 0; --i) values.push_back(word(value_length(random)));
    registry.Register(values);
    const std::string text = word(text_length(random));
    ASSERT_EQ(Masked(registry, text), ReferenceMask(values, text))
        << "text " << text << " first value " << values[0];
  }
}

TEST(SecretRegistry, LeavesTextsWithoutARegisteredValueAlone) {
  SecretRegistry registry;
  EXPECT_FALSE(registry.Mask("nothing registered yet").has_value());
  registry.Register({"Hq1 Wm2/Xv3"});
  EXPECT_FALSE(registry.Mask("Hq1 Wm2/Xv").has_value());
  EXPECT_FALSE(registry.Mask("").has_value());
  EXPECT_EQ(Masked(registry, "bad file: Hq1 Wm2/Xv3: No such file"), "bad file: ***: No such file");
  // Bytes outside ASCII and NUL are matched as any other.
  registry.Register({std::string("p\0ss\xc3\xa9", 6)});
  EXPECT_EQ(Masked(registry, std::string("[p\0ss\xc3\xa9]", 8)), "[***]");
}

TEST(SecretRegistry, KeepsToItsBounds) {
  SecretRegistryLimits limits;
  limits.min_length = 4;
  limits.max_length = 16;
  limits.max_values = 3;
  limits.max_bytes = 40;
  SecretRegistry registry(limits);
  // Too short or too long: not registered, not counted as refused.
  EXPECT_EQ(registry.Register({"abc", std::string(17, 'z')}), 0u);
  EXPECT_EQ(registry.Count(SecretOrigin::kStartup), 0u);
  EXPECT_EQ(Masked(registry, "abc"), "abc");

  // Start-up values past the count are refused; the first ones stay.
  EXPECT_EQ(registry.Register({"one1", "two2", "three3", "four4"}), 1u);
  EXPECT_EQ(registry.Count(SecretOrigin::kStartup), 3u);
  EXPECT_EQ(Masked(registry, "one1 two2 three3 four4"), "*** *** *** four4");
  // A value registered before takes no room again.
  EXPECT_EQ(registry.Register({"one1"}), 0u);

  // Requests open at once share bounds of their own: past them a value is
  // not taken, and the start-up values stay.
  {
    const auto first = registry.OpenRequest({"req-1-abcdefgh", "req-2-abcdefgh"});
    const auto second = registry.OpenRequest({"req-3-abcdefgh", "r1-x", "r2-x"});
    EXPECT_EQ(registry.Count(SecretOrigin::kRequest), 3u);
    EXPECT_EQ(Masked(registry, "req-1-abcdefgh req-2-abcdefgh r1-x r2-x one1"),
              "*** *** *** r2-x ***");
  }
  // Closed: nothing of theirs stays, and the room is free again.
  EXPECT_EQ(registry.Count(SecretOrigin::kRequest), 0u);
  EXPECT_EQ(Masked(registry, "req-1-abcdefgh r1-x one1"), "req-1-abcdefgh r1-x ***");
  const auto third = registry.OpenRequest({"r1-x", "r2-x", "r3-x", "r4-x"});
  EXPECT_EQ(Masked(registry, "r1-x r2-x r3-x r4-x"), "*** *** *** r4-x");
}

// A request's values are hidden while it is handled, in its own lines and in
// lines others write meanwhile, and never after; a value two open requests
// share stays until both are done.
TEST(SecretRegistry, RequestValuesLiveWhileTheirRequestIsHandled) {
  SecretRegistry registry;
  registry.Register({"StartPw9"});
  auto first = registry.OpenRequest({"No such file", "shared-9"});
  {
    const auto second = registry.OpenRequest({"shared-9", "Rq2-only"});
    std::string other;
    std::thread([&] { other = Masked(registry, "No such file or directory"); }).join();
    EXPECT_EQ(other, "*** or directory");
    EXPECT_EQ(Masked(registry, "shared-9 Rq2-only StartPw9"), "*** *** ***");
  }
  EXPECT_EQ(Masked(registry, "shared-9 Rq2-only"), "*** Rq2-only");
  first = SecretRegistry::RequestScope();
  EXPECT_EQ(Masked(registry, "No such file or directory: shared-9 StartPw9"),
            "No such file or directory: shared-9 ***");
  EXPECT_EQ(registry.Count(SecretOrigin::kRequest), 0u);
}

// Lines are masked on many threads while requests register values: a
// start-up value is hidden in every line, whatever is registered meanwhile.
TEST(SecretRegistry, MasksWhileOtherThreadsRegister) {
  SecretRegistry registry;
  registry.Register({"StartupPw9"});
  std::atomic<bool> stop{false};
  std::atomic<int> leaks{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!stop) {
        if (Masked(registry, "user StartupPw9 at host") != "user *** at host") ++leaks;
      }
    });
  }
  std::thread writer([&] {
    for (int i = 0; i < 500; ++i) {
      const auto request = registry.OpenRequest({"request-secret-" + std::to_string(i)});
      if (Masked(registry, "request-secret-" + std::to_string(i)) != "***") ++leaks;
    }
  });
  writer.join();
  stop = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(leaks.load(), 0);
  EXPECT_EQ(Masked(registry, "request-secret-499"), "request-secret-499");
}

}  // namespace
