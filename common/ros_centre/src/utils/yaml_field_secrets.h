// The secrets of the fields of one YAML document, read as events: each node
// of the text is read once, however its aliases nest.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "utils/secret_registry.h"

namespace nuvexia::perception::utils::masking {

// Thrown by the reader of a text (its stream buffer) to end the reading
// early: what was found until then is kept.
struct StopReading {};

// The secrets (SecretsOfValue) of every scalar of the first YAML document
// read from `text`: a map's values named by their keys, its keys without a name, a
// list's items by the list's own name, the document itself by `name`. An
// alias repeats what its anchor's node gave, judged again only where its
// name differs in kind (secret or not), so the cost is linear in the text.
// Distinct values that `limits` would take, in order of finding; reading
// stops once they fill the limits, or when the text's reader throws
// StopReading. nullopt when the text is no YAML.
std::optional<std::vector<std::string>> YamlFieldSecrets(std::istream& text,
                                                         const std::string& name,
                                                         const SecretRegistryLimits& limits);

}  // namespace nuvexia::perception::utils::masking
