#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "buff_builders.h"
#include "dedode/dedode_inference.h"

namespace nuvexia::perception::dedode {
namespace {

using dedode_test::Buff;
using dedode_test::Values;
using Descriptor = std::vector<float>;
using Pairs = std::vector<std::pair<int32_t, int32_t>>;

std::vector<float> Pack(const std::vector<Descriptor>& ds) {
  std::vector<float> out;
  for (const auto& d : ds) out.insert(out.end(), d.begin(), d.end());
  return out;
}

Descriptor Axis(int i, float scale = 1.0f) {
  Descriptor d(256, 0.0f);
  d[static_cast<size_t>(i)] = scale;
  return d;
}

std::vector<int32_t> AllValid(size_t n) { return std::vector<int32_t>(n, 1); }

// Runs the matcher and returns the accepted (A, B) index pairs.
Pairs RunMatch(const std::vector<float>& a, const std::vector<int32_t>& mask_a,
               const std::vector<float>& b, const std::vector<int32_t>& mask_b, float inv_temp,
               float threshold, size_t index_capacity = 1024) {
  DedodeLoc loc;
  auto da = Buff(a), db = Buff(b), ma = Buff(mask_a), mb = Buff(mask_b);
  auto ia = Buff(std::vector<int32_t>(index_capacity, -7));
  auto ib = Buff(std::vector<int32_t>(index_capacity, -7));
  auto len = Buff(std::vector<int32_t>{-1});
  EXPECT_TRUE(loc.DoImageMatch(da, ma, db, mb, inv_temp, threshold, ia, ib, len));
  const int32_t n = Values<int32_t>(len)[0];
  EXPECT_GE(n, 0);
  EXPECT_LE(static_cast<size_t>(n), index_capacity);
  Pairs pairs;
  const auto va = Values<int32_t>(ia), vb = Values<int32_t>(ib);
  for (int32_t k = 0; k < n; ++k) pairs.emplace_back(va[size_t(k)], vb[size_t(k)]);
  return pairs;
}

TEST(DoImageMatch, RecoversAKnownPermutationOfNoisyDescriptors) {
  std::mt19937 rng(3);
  std::normal_distribution<float> n(0.0f, 1.0f);
  std::vector<Descriptor> b(500, Descriptor(256));
  for (auto& d : b) std::generate(d.begin(), d.end(), [&] { return n(rng); });
  std::vector<int> perm(500);
  std::iota(perm.begin(), perm.end(), 0);
  std::shuffle(perm.begin(), perm.end(), rng);
  perm.resize(200);
  std::vector<Descriptor> a;
  for (int j : perm) {
    Descriptor d = b[size_t(j)];
    for (float& v : d) v = 3.0f * (v + 0.1f * n(rng));  // scale must not matter
    a.push_back(d);
  }
  const Pairs pairs = RunMatch(Pack(a), AllValid(200), Pack(b), AllValid(500), 20.0f, 0.01f);
  ASSERT_EQ(pairs.size(), 200u);
  for (size_t k = 0; k < pairs.size(); ++k) {
    EXPECT_EQ(pairs[k].first, int32_t(k));  // in A order
    EXPECT_EQ(pairs[k].second, perm[k]);
  }
}

TEST(DoImageMatch, AcceptanceRules) {
  const auto next_up = [](float v) { return std::nextafter(v, 2.0f); };
  const struct {
    const char* name;
    std::vector<Descriptor> a, b;
    std::vector<int32_t> mask_a, mask_b;
    float threshold;
    Pairs expected;
  } cases[] = {
      // One keypoint a side: both softmaxes are 1, so P is exactly 1.
      {"P equal to the threshold", {Axis(0)}, {Axis(0)}, {1}, {1}, 1.0f, {{0, 0}}},
      {"P just below the threshold", {Axis(0)}, {Axis(0)}, {1}, {1}, next_up(1.0f), {}},
      {"tie in a column goes to the lower A",
       {Axis(0), Axis(0)},
       {Axis(0), Axis(1)},
       {1, 1},
       {1, 1},
       0.0f,
       {{0, 0}}},
      {"tie in a row goes to the lower B",
       {Axis(0), Axis(1)},
       {Axis(0), Axis(0)},
       {1, 1},
       {1, 1},
       0.0f,
       {{0, 0}}},
      {"all-zero mask_b", {Axis(0)}, {Axis(5)}, {1}, {0, 0, 0}, 0.0f, {}},
      {"all-zero mask_a", {Axis(0)}, {Axis(0)}, {0}, {1}, 0.0f, {}},
      {"zero descriptors give NaN scores", {Axis(0, 0.0f)}, {Axis(0, 0.0f)}, {1}, {1}, 0.0f, {}},
      {"invalid entry 0 before a valid entry still counts",
       {Axis(0), Axis(1)},
       {Axis(1), Axis(0)},
       {0, 1},
       {1, 1},
       0.0f,
       {{0, 1}, {1, 0}}},
      {"valid run ends at the first invalid entry",
       {Axis(0), Axis(1), Axis(2)},
       {Axis(2), Axis(1), Axis(0)},
       {1, 1, 0},
       {1, 1, 1},
       0.0f,
       {{0, 2}, {1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunMatch(Pack(c.a), c.mask_a, Pack(c.b), c.mask_b, 20.0f, c.threshold), c.expected);
  }
}

TEST(DoImageMatch, MasksLongerThanTheBuffersReadNothingBeyondThem) {
  // Masks claim 8 and 6 keypoints, the descriptor buffers hold 3 and 2, the
  // index buffers 1 entry: the sanitizer stage catches any stray access.
  const Pairs pairs = RunMatch(Pack({Axis(0), Axis(1), Axis(2)}), AllValid(8),
                               Pack({Axis(1), Axis(0)}), AllValid(6), 20.0f, 0.0f, 1);
  EXPECT_EQ(pairs, (Pairs{{0, 1}}));

  DedodeLoc loc;
  auto da = Buff(Pack({Axis(0)})), db = Buff(Pack({Axis(0)}));
  auto ma = Buff(AllValid(1)), mb = Buff(AllValid(1));
  auto ia = Buff(std::vector<int32_t>{}), ib = Buff(std::vector<int32_t>{});
  auto len = Buff(std::vector<int32_t>{});
  EXPECT_TRUE(loc.DoImageMatch(da, ma, db, mb, 20.0f, 0.0f, ia, ib, len));  // nowhere to write
}

TEST(DoImageMatch, LeavesUnitDescriptorsInTheBuffers) {
  DedodeLoc loc;
  auto da = Buff(Pack({Axis(3, 4.0f)})), db = Buff(Pack({Axis(3, 0.5f)}));
  auto ma = Buff(AllValid(1)), mb = Buff(AllValid(1));
  auto ia = Buff(AllValid(1)), ib = Buff(AllValid(1)), len = Buff(AllValid(1));
  ::testing::internal::CaptureStdout();
  loc.DoImageMatch(da, ma, db, mb, 2.0f, 0.0f, ia, ib, len);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "a 1\nb 1\n");
  EXPECT_EQ(Values<float>(da)[3], 1.0f);
  EXPECT_EQ(Values<float>(db)[3], 1.0f);
}

// The matcher keeps its work matrices between calls: one localiser matching
// sets of growing, shrinking and growing size (beyond what it first held)
// must pair exactly as a fresh one does for each set.
TEST(DoImageMatch, KeptWorkMatricesPairAsAFreshMatcher) {
  std::mt19937 rng(11);
  std::normal_distribution<float> n(0.0f, 1.0f);
  const auto random_set = [&](size_t count) {
    std::vector<Descriptor> set(count, Descriptor(256));
    for (auto& d : set) std::generate(d.begin(), d.end(), [&] { return n(rng); });
    return set;
  };
  DedodeLoc kept;
  for (const auto& [na, nb] :
       std::vector<std::pair<size_t, size_t>>{{40, 60}, {300, 200}, {7, 5}, {120, 450}, {1, 1}}) {
    SCOPED_TRACE(std::to_string(na) + " x " + std::to_string(nb));
    std::vector<Descriptor> a = random_set(na), b = random_set(nb);
    for (size_t i = 0; i < std::min(na, nb) / 2; ++i) b[i * 2 % nb] = a[i];  // some true pairs
    const Pairs fresh = RunMatch(Pack(a), AllValid(na), Pack(b), AllValid(nb), 20.0f, 0.01f);
    auto da = Buff(Pack(a)), db = Buff(Pack(b)), ma = Buff(AllValid(na)), mb = Buff(AllValid(nb));
    auto ia = Buff(std::vector<int32_t>(1024, -7)), ib = Buff(std::vector<int32_t>(1024, -7));
    auto len = Buff(std::vector<int32_t>{-1});
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(kept.DoImageMatch(da, ma, db, mb, 20.0f, 0.01f, ia, ib, len));
    ::testing::internal::GetCapturedStdout();
    Pairs pairs;
    for (int32_t k = 0; k < Values<int32_t>(len)[0]; ++k) {
      pairs.emplace_back(Values<int32_t>(ia)[size_t(k)], Values<int32_t>(ib)[size_t(k)]);
    }
    EXPECT_EQ(pairs, fresh);
    EXPECT_FALSE(fresh.empty() && na > 2);
  }
}

}  // namespace
}  // namespace nuvexia::perception::dedode
