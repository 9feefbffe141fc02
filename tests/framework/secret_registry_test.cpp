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
    registry.Register(values, SecretOrigin::kStartup);
    const std::string text = word(text_length(random));
    ASSERT_EQ(Masked(registry, text), ReferenceMask(values, text))
        << "text " << text << " first value " << values[0];
  }
}

TEST(SecretRegistry, LeavesTextsWithoutARegisteredValueAlone) {
  SecretRegistry registry;
  EXPECT_FALSE(registry.Mask("nothing registered yet").has_value());
  registry.Register({"Hq1 Wm2/Xv3"}, SecretOrigin::kStartup);
  EXPECT_FALSE(registry.Mask("Hq1 Wm2/Xv").has_value());
  EXPECT_FALSE(registry.Mask("").has_value());
  EXPECT_EQ(Masked(registry, "bad file: Hq1 Wm2/Xv3: No such file"), "bad file: ***: No such file");
  // Bytes outside ASCII and NUL are matched as any other.
  registry.Register({std::string("p\0ss\xc3\xa9", 6)}, SecretOrigin::kStartup);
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
  EXPECT_EQ(registry.Register({"abc", std::string(17, 'z')}, SecretOrigin::kStartup), 0u);
  EXPECT_EQ(registry.Count(SecretOrigin::kStartup), 0u);
  EXPECT_EQ(Masked(registry, "abc"), "abc");

  // Start-up values past the count are refused; the first ones stay.
  EXPECT_EQ(registry.Register({"one1", "two2", "three3", "four4"}, SecretOrigin::kStartup), 1u);
  EXPECT_EQ(registry.Count(SecretOrigin::kStartup), 3u);
  EXPECT_EQ(Masked(registry, "one1 two2 three3 four4"), "*** *** *** four4");
  // A value registered before takes no room again.
  EXPECT_EQ(registry.Register({"one1"}, SecretOrigin::kStartup), 0u);

  // Request values push out the oldest request values, never the start-up
  // ones: three 14-byte values would pass the 40 bytes.
  for (int i = 0; i < 10; ++i) {
    registry.Register({"req-" + std::to_string(i) + "-abcdefgh"}, SecretOrigin::kRequest);
  }
  EXPECT_EQ(registry.Count(SecretOrigin::kRequest), 2u);
  EXPECT_EQ(Masked(registry, "req-7-abcdefgh req-8-abcdefgh req-9-abcdefgh one1"),
            "req-7-abcdefgh *** *** ***");
  // And past the count of three.
  registry.Register({"r1-x", "r2-x", "r3-x", "r4-x"}, SecretOrigin::kRequest);
  EXPECT_EQ(registry.Count(SecretOrigin::kRequest), 3u);
  EXPECT_EQ(Masked(registry, "req-9-abcdefgh r1-x r2-x r4-x"), "req-9-abcdefgh r1-x *** ***");
}

// Lines are masked on many threads while requests register values: a
// start-up value is hidden in every line, whatever is registered meanwhile.
TEST(SecretRegistry, MasksWhileOtherThreadsRegister) {
  SecretRegistry registry;
  registry.Register({"StartupPw9"}, SecretOrigin::kStartup);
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
      registry.Register({"request-secret-" + std::to_string(i)}, SecretOrigin::kRequest);
    }
  });
  writer.join();
  stop = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(leaks.load(), 0);
  EXPECT_EQ(Masked(registry, "request-secret-499"), "***");
}

}  // namespace
