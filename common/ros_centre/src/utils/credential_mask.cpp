#include "utils/credential_mask.h"

#include "credential_mask_text.h"
#include "utils/secret_registry.h"

namespace nuvexia {
namespace perception {
namespace utils {

namespace masking {
namespace {

// Rounds of the rules at most. One rule's mask may uncover another's shape (a
// masked value may have held the '/' that made a login read as a host and
// port); a text no rule changes is reached within a few rounds.
constexpr int kRounds = 4;

using Rule = std::optional<std::string> (*)(std::string_view, Found*);

std::optional<std::string> MaskRegisteredValues(std::string_view text, Found*) {
  return ProcessSecrets().Mask(text);
}

std::string ApplyRules(const std::string& text, bool registered, Found* found) {
  // Registered values first (exact); a PEM block before the rules that would
  // cut it into pieces.
  static constexpr Rule kRules[] = {MaskRegisteredValues, MaskKeyForms, MaskLogins,
                                    MaskSecretValues, MaskAuthorizationTokens};
  std::string masked = text;
  for (int round = 0; round < kRounds; ++round) {
    bool changed = false;
    for (const Rule rule : kRules) {
      if (rule == MaskRegisteredValues && !registered) continue;
      if (std::optional<std::string> next = rule(masked, found)) {
        masked = std::move(*next);
        changed = true;
      }
    }
    if (!changed) break;
  }
  return masked;
}

}  // namespace

std::string MaskShapes(const std::string& text, Found* found) {
  return ApplyRules(text, false, found);
}

}  // namespace masking

std::string MaskCredentials(const std::string& text) {
  return masking::ApplyRules(text, true, nullptr);
}

}  // namespace utils
}  // namespace perception
}  // namespace nuvexia
