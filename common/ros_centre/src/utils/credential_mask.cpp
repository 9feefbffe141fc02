#include "utils/credential_mask.h"

#include "credential_mask_text.h"

namespace nuvexia {
namespace perception {
namespace utils {

namespace {

// Rounds of the three rules at most. One rule's mask may uncover another's
// shape (a masked value may have held the '/' that made a login read as a
// host and port); a text no rule changes is reached within a few rounds.
constexpr int kRounds = 4;

}  // namespace

std::string MaskCredentials(const std::string& text) {
  using namespace masking;
  std::string masked = text;
  for (int round = 0; round < kRounds; ++round) {
    bool changed = false;
    for (const auto rule : {MaskLogins, MaskSecretValues, MaskAuthorizationTokens}) {
      if (std::optional<std::string> next = rule(masked)) {
        masked = std::move(*next);
        changed = true;
      }
    }
    if (!changed) break;
  }
  return masked;
}

std::string MaskNamedValue(const std::string& name, const std::string& value) {
  return NameSpeaksOfSecret(name) ? masking::kMasked : MaskCredentials(value);
}

}  // namespace utils
}  // namespace perception
}  // namespace nuvexia
