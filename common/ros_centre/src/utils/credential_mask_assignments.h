// Parts of the credential masker shared by its source files.
#pragma once

#include <string>

namespace nuvexia::perception::utils::masking {

// What stands in the log where a secret stood.
inline constexpr char kMasked[] = "***";

// `text` with the value of every assignment whose name speaks of a secret
// replaced by kMasked (utils::MaskCredentials lists the forms).
std::string MaskSecretAssignments(const std::string& text);

}  // namespace nuvexia::perception::utils::masking
