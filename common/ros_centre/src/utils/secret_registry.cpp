#include "utils/secret_registry.h"

#include <atomic>

#include "credential_mask_text.h"
#include "exact_match_automaton.h"
#include "logger/logger.h"

namespace nuvexia::perception::utils {

SecretRegistry::SecretRegistry(SecretRegistryLimits limits) : limits_(limits) {}

SecretRegistry::~SecretRegistry() = default;

bool SecretRegistry::Fits(const Region& region, std::size_t length) const {
  return region.values.size() + 1 <= limits_.max_values &&
         region.bytes + length <= limits_.max_bytes;
}

std::size_t SecretRegistry::Register(const std::vector<std::string>& values, SecretOrigin origin) {
  std::size_t refused = 0;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Region& region = origin == SecretOrigin::kStartup ? startup_ : requests_;
    for (const std::string& value : values) {
      if (value.size() < limits_.min_length || value.size() > limits_.max_length) continue;
      if (known_.count(value) != 0) continue;
      if (origin == SecretOrigin::kStartup && !Fits(region, value.size())) {
        ++refused;
        continue;
      }
      while (!Fits(region, value.size())) {
        known_.erase(region.values.front());
        region.bytes -= region.values.front().size();
        region.values.pop_front();
      }
      // A deque never moves its elements on push_back or pop_front, so the
      // views in known_ stay valid.
      region.values.push_back(value);
      region.bytes += value.size();
      known_.insert(region.values.back());
      changed = true;
    }
    if (changed) Rebuild();
  }
  if (refused > 0 && !warned_.exchange(true)) {
    LOG_WARN(
        "secret values past %zu values or %zu bytes are hidden only where their structure "
        "shows them",
        limits_.max_values, limits_.max_bytes);
  }
  return refused;
}

void SecretRegistry::Rebuild() {
  std::vector<std::string_view> patterns(known_.begin(), known_.end());
  std::atomic_store(&automaton_, std::shared_ptr<const masking::ExactMatchAutomaton>(
                                     std::make_shared<masking::ExactMatchAutomaton>(patterns)));
}

std::optional<std::string> SecretRegistry::Mask(std::string_view text) const {
  const std::shared_ptr<const masking::ExactMatchAutomaton> automaton =
      std::atomic_load(&automaton_);
  if (!automaton) return std::nullopt;
  masking::SpanMasker out(text);
  for (const auto& [begin, end] : automaton->CoveredSpans(text)) out.Mask(begin, end);
  return std::move(out).Finish();
}

std::size_t SecretRegistry::Count(SecretOrigin origin) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return (origin == SecretOrigin::kStartup ? startup_ : requests_).values.size();
}

SecretRegistry& ProcessSecrets() {
  // Never destroyed: lines may be logged while the process exits.
  static SecretRegistry* const registry = new SecretRegistry();
  return *registry;
}

}  // namespace nuvexia::perception::utils
