// Secret values found where the structure is known (a parameter's value, a
// command-line argument, a request field), hidden wherever they appear later
// in any log line, by exact match.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace nuvexia::perception::utils {

namespace masking {
class ExactMatchAutomaton;
}

// Where a secret was found, which decides how long it is kept.
enum class SecretOrigin {
  kStartup,  // command line and parameters: kept for the process's life
  kRequest,  // request fields: the latest are kept, the oldest leave first
};

// Bounds of a registry, so that no stream of requests grows it without end.
struct SecretRegistryLimits {
  std::size_t min_length = 4;         // shorter values are not registered
  std::size_t max_length = 4096;      // nor longer ones
  std::size_t max_values = 1024;      // of each origin
  std::size_t max_bytes = 64 * 1024;  // of each origin, all values together
};

// Thread-safe: any thread may register or mask at any time. Masking reads an
// immutable automaton that each registration replaces as a whole.
class __attribute__((visibility("default"))) SecretRegistry {
 public:
  explicit SecretRegistry(SecretRegistryLimits limits = {});
  ~SecretRegistry();
  SecretRegistry(const SecretRegistry&) = delete;
  SecretRegistry& operator=(const SecretRegistry&) = delete;

  // Registers `values` at once (one rebuild). A value shorter or longer than
  // the limits, or registered before, is skipped. A start-up value past the
  // bounds is refused (it is masked only where its structure shows it); a
  // request value past them pushes out the oldest request values. Returns the
  // number refused by the bounds.
  std::size_t Register(const std::vector<std::string>& values, SecretOrigin origin);

  // `text` with each span covered by registered values replaced by "***",
  // or nullopt when none occurs. Linear in the text's length.
  std::optional<std::string> Mask(std::string_view text) const;

  // Number of values registered of `origin`.
  std::size_t Count(SecretOrigin origin) const;

 private:
  struct Region {
    std::deque<std::string> values;
    std::size_t bytes = 0;
  };

  bool Fits(const Region& region, std::size_t length) const;
  void Rebuild();

  const SecretRegistryLimits limits_;
  mutable std::mutex mutex_;  // guards the regions and known_
  Region startup_;
  Region requests_;
  std::unordered_set<std::string_view> known_;                     // views of the regions' values
  std::shared_ptr<const masking::ExactMatchAutomaton> automaton_;  // atomic_load/atomic_store
  std::atomic<bool> warned_{false};  // the bounds' WARN line is written once
};

// The process's registry, which MaskCredentials consults for every line.
__attribute__((visibility("default"))) SecretRegistry& ProcessSecrets();

}  // namespace nuvexia::perception::utils
