// Time to mask 1 MB of text in each shape that once made a rule read the
// text again and again: many "://", '@', ':' or '&', quotes, keys and
// blocks. Each row should stay well under 50 ms.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "utils/credential_mask.h"

namespace {

constexpr std::size_t kSize = 1 << 20;

// `head`, then `unit` repeated up to about 1 MB, then `tail`.
std::string Repeat(const std::string& head, const std::string& unit, const std::string& tail) {
  std::string text = head;
  while (text.size() + unit.size() + tail.size() <= kSize) text += unit;
  return text + tail;
}

const std::vector<std::pair<const char*, std::string>>& Shapes() {
  static const auto* shapes = new std::vector<std::pair<const char*, std::string>>{
      {"login_holding_many_scheme_sep", Repeat("http://u:", "a://", "@h/loc")},
      {"many_scheme_sep_without_a_login", Repeat("", "a://", "")},
      {"cut_login_holding_many_scheme_sep", Repeat("http://u:", "p://", "")},
      {"nested_ports", Repeat("a://", "1://", "/")},
      {"many_at_in_one_word", Repeat("http://u:p", "@", "h/loc")},
      {"password_of_blank_separated_words", Repeat("http://u:", "ab ", "cd@h/loc")},
      {"words_with_colon_before_one_at", Repeat("", "a:b ", "c@d")},
      {"word_starts_after_equals_before_one_at", Repeat("", "a:1/=", " x@y")},
      {"query_items_without_equals", Repeat("http://h/p?", "&a", "")},
      {"query_of_secret_items", Repeat("http://h/p?", "token=x&", "")},
      {"secret_value_of_many_words", Repeat("password: ", "ab ", "")},
      {"long_name", Repeat("", "a", "=x")},
      {"YAML_keys", Repeat("", "password: x\n", "")},
      {"YAML_list_items", Repeat("", "- password: P\n", "")},
      {"block_scalar", Repeat("secret: >-\n", "  line of text\n", "")},
      {"value_on_the_lines_below", Repeat("password:\n", "  x\n", "")},
      {"JSON_with_blanks_around_colon", Repeat("{", "\"password\" : \"x\", ", "}")},
      {"quotes_before_colon", Repeat("", "':", "")},
      {"open_quote_before_many_colons", Repeat("'", "a\":", "")},
      {"flow_keys_with_comments", Repeat("", "{password: #,", "")},
      {"bearer_words", Repeat("Authorization: ", "Bearer ", "x")},
      {"log_lines", Repeat("", "Read loc_url Success Value Is http://10.0.0.7:8080/loc.\n", "")},
  };
  return *shapes;
}

void BM_MaskCredentials(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(nuvexia::perception::utils::MaskCredentials(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

const bool registered = [] {
  for (const auto& [name, text] : Shapes()) {
    benchmark::RegisterBenchmark(
        (std::string("BM_MaskCredentials_1MB/") + name).c_str(),
        [&text = text](benchmark::State& s) { BM_MaskCredentials(s, text); })
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
