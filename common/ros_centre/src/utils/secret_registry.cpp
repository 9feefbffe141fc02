#include "utils/secret_registry.h"

#include <algorithm>
#include <utility>

#include "credential_mask_text.h"
#include "exact_match_automaton.h"
#include "logger/logger.h"

namespace nuvexia::perception::utils {

namespace {

using Span = masking::ExactMatchAutomaton::Span;

// The spans of `a` and `b` (each in order, joined where they overlap or
// touch) as one list in order, joined likewise.
std::vector<Span> Union(const std::vector<Span>& a, const std::vector<Span>& b) {
  std::vector<Span> all;
  all.reserve(a.size() + b.size());
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(all));
  std::vector<Span> joined;
  for (const Span& span : all) {
    if (!joined.empty() && joined.back().second >= span.first) {
      joined.back().second = std::max(joined.back().second, span.second);
    } else {
      joined.push_back(span);
    }
  }
  return joined;
}

std::vector<Span> SpansOf(const std::shared_ptr<const masking::ExactMatchAutomaton>& automaton,
                          std::string_view text) {
  return automaton ? automaton->CoveredSpans(text) : std::vector<Span>();
}

}  // namespace

SecretRegistry::RequestScope::RequestScope(RequestScope&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), ticket_(other.ticket_) {}

SecretRegistry::RequestScope& SecretRegistry::RequestScope::operator=(
    RequestScope&& other) noexcept {
  if (this != &other) {
    if (registry_ != nullptr) registry_->CloseRequest(ticket_);
    registry_ = std::exchange(other.registry_, nullptr);
    ticket_ = other.ticket_;
  }
  return *this;
}

SecretRegistry::RequestScope::~RequestScope() {
  if (registry_ != nullptr) registry_->CloseRequest(ticket_);
}

SecretRegistry::SecretRegistry(SecretRegistryLimits limits) : limits_(limits) {}

SecretRegistry::~SecretRegistry() = default;

SecretRegistry::Automaton SecretRegistry::Build(std::vector<std::string_view> patterns) {
  if (patterns.empty()) return nullptr;
  return std::make_shared<const masking::ExactMatchAutomaton>(std::move(patterns));
}

std::size_t SecretRegistry::Register(const std::vector<std::string>& values) {
  std::size_t refused = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool changed = false;
    for (const std::string& value : values) {
      if (!limits_.Takes(value.size()) || startup_known_.count(value) != 0) continue;
      if (startup_.size() + 1 > limits_.max_values ||
          startup_bytes_ + value.size() > limits_.max_bytes) {
        ++refused;
        continue;
      }
      startup_.push_back(value);
      startup_bytes_ += value.size();
      startup_known_.insert(startup_.back());
      changed = true;
    }
    if (changed) {
      std::atomic_store(&startup_automaton_, Build({startup_known_.begin(), startup_known_.end()}));
    }
  }
  if (refused > 0 && !warned_.exchange(true)) {
    LOG_WARN(
        "secret values past %zu values or %zu bytes are hidden only where their structure "
        "shows them",
        limits_.max_values, limits_.max_bytes);
  }
  return refused;
}

SecretRegistry::RequestScope SecretRegistry::OpenRequest(const std::vector<std::string>& values) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  std::vector<std::string> held;
  std::unordered_set<std::string_view> seen;  // a value repeated in one request counts once
  bool changed = false;
  for (const std::string& value : values) {
    if (!limits_.Takes(value.size()) || startup_known_.count(value) != 0) continue;
    if (!seen.insert(value).second) continue;
    const auto found = request_uses_.find(value);
    if (found != request_uses_.end()) {
      ++found->second;
    } else {
      if (request_uses_.size() + 1 > limits_.max_values ||
          request_bytes_ + value.size() > limits_.max_bytes) {
        continue;
      }
      request_uses_.emplace(value, 1);
      request_bytes_ += value.size();
      changed = true;
    }
    held.push_back(value);
  }
  if (held.empty()) return RequestScope();
  open_requests_.emplace(ticket, std::move(held));
  if (changed) RebuildRequests();
  return RequestScope(this, ticket);
}

void SecretRegistry::CloseRequest(std::uint64_t ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto request = open_requests_.find(ticket);
  if (request == open_requests_.end()) return;
  bool changed = false;
  for (const std::string& value : request->second) {
    const auto found = request_uses_.find(value);
    if (--found->second > 0) continue;
    request_bytes_ -= value.size();
    request_uses_.erase(found);
    changed = true;
  }
  open_requests_.erase(request);
  if (changed) RebuildRequests();
}

void SecretRegistry::RebuildRequests() {
  std::vector<std::string_view> patterns;
  patterns.reserve(request_uses_.size());
  for (const auto& entry : request_uses_) patterns.push_back(entry.first);
  std::atomic_store(&request_automaton_, Build(std::move(patterns)));
}

std::optional<std::string> SecretRegistry::Mask(std::string_view text) const {
  const std::vector<Span> spans = Union(SpansOf(std::atomic_load(&startup_automaton_), text),
                                        SpansOf(std::atomic_load(&request_automaton_), text));
  if (spans.empty()) return std::nullopt;
  masking::SpanMasker out(text);
  for (const auto& [begin, end] : spans) out.Mask(begin, end);
  return std::move(out).Finish();
}

std::size_t SecretRegistry::Count(SecretOrigin origin) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return origin == SecretOrigin::kStartup ? startup_.size() : request_uses_.size();
}

SecretRegistry& ProcessSecrets() {
  // Never destroyed: lines may be logged while the process exits.
  static SecretRegistry* const registry = new SecretRegistry();
  return *registry;
}

}  // namespace nuvexia::perception::utils
