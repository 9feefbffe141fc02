// The answer of every intake check: empty when the message may be read,
// otherwise one line saying why it may not.
#pragma once

#include <optional>
#include <string>

namespace nuvexia::msg_intake {

using Refusal = std::optional<std::string>;

}  // namespace nuvexia::msg_intake
