// Secret values found where the structure is known (a parameter's value, a
// command-line argument, a request field), hidden wherever they appear in
// log lines, by exact match: start-up values for the process's life, a
// request's values while that request is handled.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace nuvexia::perception::utils {

namespace masking {
class ExactMatchAutomaton;
}

// Where a secret was found, which decides how long it is kept.
enum class SecretOrigin {
  kStartup,  // command line and parameters: kept for the process's life
  kRequest,  // request fields: kept while their request is handled
};

// Bounds of a registry, so that no stream of requests grows it without end.
struct SecretRegistryLimits {
  std::size_t min_length = 4;         // shorter values are not registered
  std::size_t max_length = 4096;      // nor longer ones
  std::size_t max_values = 1024;      // of each origin
  std::size_t max_bytes = 64 * 1024;  // of each origin, all values together

  // Whether a value of `length` bytes is registered at all.
  bool Takes(std::size_t length) const { return length >= min_length && length <= max_length; }
};

// Thread-safe: any thread may register or mask at any time. Masking reads
// immutable automata that each change replaces as a whole.
class __attribute__((visibility("default"))) SecretRegistry {
 public:
  // The values of one request, hidden from its opening until it is
  // destroyed (the end of the request's handling).
  class __attribute__((visibility("default"))) RequestScope {
   public:
    RequestScope() = default;
    RequestScope(RequestScope&& other) noexcept;
    RequestScope& operator=(RequestScope&& other) noexcept;
    ~RequestScope();

   private:
    friend class SecretRegistry;
    RequestScope(SecretRegistry* registry, std::uint64_t ticket)
        : registry_(registry), ticket_(ticket) {}
    SecretRegistry* registry_ = nullptr;
    std::uint64_t ticket_ = 0;
  };

  explicit SecretRegistry(SecretRegistryLimits limits = {});
  ~SecretRegistry();
  SecretRegistry(const SecretRegistry&) = delete;
  SecretRegistry& operator=(const SecretRegistry&) = delete;

  // Registers start-up values at once (one rebuild). A value shorter or
  // longer than the limits, or registered before, is skipped; one past the
  // bounds is refused (it is masked only where its structure shows it).
  // Returns the number refused by the bounds.
  std::size_t Register(const std::vector<std::string>& values);

  // Hides `values` until the returned scope ends. Values of the requests
  // open at once share one set of bounds: past them a value is not taken.
  [[nodiscard]] RequestScope OpenRequest(const std::vector<std::string>& values);

  // `text` with each span covered by registered values replaced by "***",
  // or nullopt when none occurs. Linear in the text's length.
  std::optional<std::string> Mask(std::string_view text) const;

  // Number of values registered of `origin` (request values: of the open
  // requests).
  std::size_t Count(SecretOrigin origin) const;

  const SecretRegistryLimits& limits() const { return limits_; }

 private:
  using Automaton = std::shared_ptr<const masking::ExactMatchAutomaton>;

  void CloseRequest(std::uint64_t ticket);
  void RebuildRequests();  // with mutex_ held
  static Automaton Build(std::vector<std::string_view> patterns);

  const SecretRegistryLimits limits_;
  mutable std::mutex mutex_;  // guards everything below but the automata
  // Start-up values; a deque never moves its elements on push_back, so the
  // views in startup_known_ stay valid.
  std::deque<std::string> startup_;
  std::size_t startup_bytes_ = 0;
  std::unordered_set<std::string_view> startup_known_;
  // Values of the open requests, with the number of open requests holding
  // each, and what each open request added.
  std::unordered_map<std::string, std::size_t> request_uses_;
  std::size_t request_bytes_ = 0;
  std::unordered_map<std::uint64_t, std::vector<std::string>> open_requests_;
  std::uint64_t next_ticket_ = 1;
  Automaton startup_automaton_;      // atomic_load/atomic_store
  Automaton request_automaton_;      // atomic_load/atomic_store
  std::atomic<bool> warned_{false};  // the bounds' WARN line is written once
};

// The process's registry, which MaskCredentials consults for every line.
__attribute__((visibility("default"))) SecretRegistry& ProcessSecrets();

}  // namespace nuvexia::perception::utils
