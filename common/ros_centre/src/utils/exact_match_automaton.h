// One automaton over many exact byte strings (Aho-Corasick): every place in a
// text where any of them occurs, found in one pass, in time linear in the
// text's length whatever the number of strings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvexia::perception::utils::masking {

class ExactMatchAutomaton {
 public:
  // [begin, end) of a text.
  using Span = std::pair<std::size_t, std::size_t>;

  // Built from `patterns` (empty ones are ignored, repeats are one); time and
  // memory linear in their total length.
  explicit ExactMatchAutomaton(std::vector<std::string_view> patterns);

  // The spans of `text` that some pattern covers, each occurrence counted
  // (overlapping and touching ones joined), in order; empty when none occurs.
  std::vector<Span> CoveredSpans(std::string_view text) const;

  // Whether it was built from no pattern at all.
  bool empty() const { return match_length_.size() <= 1; }

 private:
  struct Edge {
    unsigned char byte;
    std::int32_t target;
  };

  // The child of `state` by `byte`, or -1.
  std::int32_t Child(std::int32_t state, unsigned char byte) const;
  // The next state after `byte`, following failure links.
  std::int32_t Next(std::int32_t state, unsigned char byte) const;

  // Per state (state 0 is the root): its edges are edges_[first_edge_[s],
  // first_edge_[s + 1]), sorted by byte; the state its longest proper suffix
  // reaches; the length of the longest pattern that ends there (0: none).
  std::vector<std::int32_t> first_edge_;
  std::vector<Edge> edges_;
  std::vector<std::int32_t> fail_;
  std::vector<std::int32_t> match_length_;
  std::array<std::int32_t, 256> root_next_{};
};

}  // namespace nuvexia::perception::utils::masking
