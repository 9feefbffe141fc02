// Time to mask 1 MB of text in each shape that once made a rule read the
// text again and again: many "://", '@', ':' or '&', quotes, keys and
// blocks. Each row should stay well under 50 ms.
//
// And the registered values: 1, 100 and 1,000 values over a 1 MB line, by
// the registry alone and by the whole masker; under 50 ms with 1,000.
#include <benchmark/benchmark.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "utils/credential_mask.h"
#include "utils/secret_registry.h"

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
      {"digest_without_response", Repeat("Authorization: ", "Digest nonce=\"x\", ", "")},
      {"padding_after_padding", Repeat("Authorization: Basic ", "a==", "")},
      {"names_with_blanks_before_equals", Repeat("", "token   = x ", "")},
      {"yaml_continuation_lines", Repeat("password: x\n", "  more\n", "")},
      {"jwt_like_words", Repeat("", "eyJa.eyJb.", "")},
      {"pem_begin_lines", Repeat("", "-----BEGIN A-----", "")},
      {"private_key_without_end", Repeat("-----BEGIN PRIVATE KEY-----\n", "MIIE\n", "")},
      {"log_lines", Repeat("", "Read loc_url Success Value Is http://10.0.0.7:8080/loc.\n", "")},
  };
  return *shapes;
}

void BM_MaskCredentials(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(nuvexia::perception::utils::MaskCredentials(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// `count` values of 12 to 24 letters and digits, the same for every run.
std::vector<std::string> RandomValues(int count) {
  std::mt19937 random(static_cast<unsigned>(count));
  std::uniform_int_distribution<int> length(12, 24);
  std::uniform_int_distribution<int> index(0, 61);
  const char* digits = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::vector<std::string> values;
  for (int i = 0; i < count; ++i) {
    std::string value;
    for (int n = length(random); n > 0; --n) value += digits[index(random)];
    values.push_back(value);
  }
  return values;
}

// 1 MB of log lines, every 100th of which echoes one of `values`.
std::string LinesEchoing(const std::vector<std::string>& values) {
  std::string text;
  for (std::size_t i = 0; text.size() < kSize; ++i) {
    text += "Read loc_url Success Value Is http://10.0.0.7:8080/loc.\n";
    if (i % 100 == 0) text += "bad file: " + values[i / 100 % values.size()] + "\n";
  }
  return text;
}

// 1 MB made of the values' own prefixes: the automaton falls back at almost
// every byte.
std::string PrefixesOf(const std::vector<std::string>& values) {
  std::string text;
  for (std::size_t i = 0; text.size() < kSize; ++i) {
    const std::string& value = values[i % values.size()];
    text += value.substr(0, value.size() - 1);
  }
  return text;
}

void BM_Registry(benchmark::State& state, std::string (*make)(const std::vector<std::string>&)) {
  const std::vector<std::string> values = RandomValues(static_cast<int>(state.range(0)));
  nuvexia::perception::utils::SecretRegistry registry;
  registry.Register(values);
  const std::string text = make(values);
  for (auto _ : state) benchmark::DoNotOptimize(registry.Mask(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The whole masker, as the logger runs it, with 1,000 registered values.
void BM_MaskCredentialsWithRegisteredValues(benchmark::State& state) {
  const std::vector<std::string> values = RandomValues(1000);
  nuvexia::perception::utils::ProcessSecrets().Register(values);
  const std::string text = LinesEchoing(values);
  for (auto _ : state) benchmark::DoNotOptimize(nuvexia::perception::utils::MaskCredentials(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// A dirt request at its size cap, 32 MiB of base64 image beside its fields:
// what registering its fields adds to the request's own parsing.
void BM_RegisterRequestSecrets_32MiB(benchmark::State& state) {
  const std::string request = "task_type: dirt\nuuid: c7\nimage: " + std::string(32 << 20, 'Q');
  for (auto _ : state) {
    const auto registered = nuvexia::perception::utils::RegisterRequestSecrets(request);
  }
}
BENCHMARK(BM_RegisterRequestSecrets_32MiB)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_Registry, log_lines_1MB, LinesEchoing)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Registry, value_prefixes_1MB, PrefixesOf)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

const bool registered = [] {
  for (const auto& [name, text] : Shapes()) {
    benchmark::RegisterBenchmark(
        (std::string("BM_MaskCredentials_1MB/") + name).c_str(),
        [&text = text](benchmark::State& s) { BM_MaskCredentials(s, text); })
        ->Unit(benchmark::kMillisecond);
  }
  // Last: its values stay registered in the process.
  benchmark::RegisterBenchmark("BM_MaskCredentials_1MB/log_lines_with_1000_registered_values",
                               BM_MaskCredentialsWithRegisteredValues)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
