#include "exact_match_automaton.h"

#include <algorithm>

namespace nuvexia::perception::utils::masking {

namespace {

// A state still to be given its edges: the patterns [lo, hi) of the sorted
// list share the state's string, which is `depth` bytes long.
struct Pending {
  std::int32_t state;
  std::size_t lo;
  std::size_t hi;
  std::size_t depth;
};

}  // namespace

// The trie is built breadth first over the sorted patterns: the patterns of
// one state are a run of the list, and its children are the runs sharing the
// next byte, in byte order. States are numbered in that order, so each
// state's edges follow the previous state's in one array, and a state's
// failure link (a shorter string) is always complete before it is needed.
ExactMatchAutomaton::ExactMatchAutomaton(std::vector<std::string_view> patterns) {
  patterns.erase(std::remove(patterns.begin(), patterns.end(), std::string_view()), patterns.end());
  std::sort(patterns.begin(), patterns.end());
  patterns.erase(std::unique(patterns.begin(), patterns.end()), patterns.end());

  fail_.push_back(0);
  match_length_.push_back(0);
  std::vector<Pending> queue = {{0, 0, patterns.size(), 0}};
  for (std::size_t next = 0; next < queue.size(); ++next) {
    Pending p = queue[next];
    first_edge_.push_back(static_cast<std::int32_t>(edges_.size()));
    if (p.lo < p.hi && patterns[p.lo].size() == p.depth) ++p.lo;  // ends here: no child
    for (std::size_t run = p.lo; run < p.hi;) {
      const auto byte = static_cast<unsigned char>(patterns[run][p.depth]);
      std::size_t run_end = run + 1;
      while (run_end < p.hi && static_cast<unsigned char>(patterns[run_end][p.depth]) == byte) {
        ++run_end;
      }
      const auto child = static_cast<std::int32_t>(fail_.size());
      edges_.push_back({byte, child});
      // The longest proper suffix of the child's string that is a state.
      std::int32_t fail = 0;
      if (p.state != 0) {
        fail = fail_[p.state];
        while (fail != 0 && Child(fail, byte) < 0) fail = fail_[fail];
        fail = std::max<std::int32_t>(Child(fail, byte), 0);
      }
      fail_.push_back(fail);
      const bool ends_here = patterns[run].size() == p.depth + 1;
      match_length_.push_back(ends_here ? static_cast<std::int32_t>(p.depth + 1)
                                        : match_length_[fail]);
      queue.push_back({child, run, run_end, p.depth + 1});
      run = run_end;
    }
    if (p.state == 0) {
      for (std::size_t e = 0; e < edges_.size(); ++e) root_next_[edges_[e].byte] = edges_[e].target;
    }
  }
  first_edge_.push_back(static_cast<std::int32_t>(edges_.size()));
}

std::int32_t ExactMatchAutomaton::Child(std::int32_t state, unsigned char byte) const {
  if (state == 0) return root_next_[byte] != 0 ? root_next_[byte] : -1;
  const auto begin = edges_.begin() + first_edge_[state];
  const auto end = edges_.begin() + first_edge_[state + 1];
  const auto it =
      std::lower_bound(begin, end, byte, [](const Edge& e, unsigned char b) { return e.byte < b; });
  return it != end && it->byte == byte ? it->target : -1;
}

std::int32_t ExactMatchAutomaton::Next(std::int32_t state, unsigned char byte) const {
  while (state != 0) {
    const std::int32_t child = Child(state, byte);
    if (child >= 0) return child;
    state = fail_[state];
  }
  return root_next_[byte];
}

// Each step either goes one state deeper or follows a failure link to a
// shallower one, so the failure links followed are at most the text's
// length in all.
std::vector<ExactMatchAutomaton::Span> ExactMatchAutomaton::CoveredSpans(
    std::string_view text) const {
  std::vector<Span> spans;
  if (empty()) return spans;
  std::int32_t state = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    state = Next(state, static_cast<unsigned char>(text[i]));
    const std::int32_t length = match_length_[state];
    if (length == 0) continue;
    // The longest occurrence ending here holds every shorter one ending here.
    Span span{i + 1 - static_cast<std::size_t>(length), i + 1};
    while (!spans.empty() && spans.back().second >= span.first) {
      span.first = std::min(span.first, spans.back().first);
      spans.pop_back();
    }
    spans.push_back(span);
  }
  return spans;
}

}  // namespace nuvexia::perception::utils::masking
