// Files that readers may open at any time: written under a temporary name in
// the same folder, then renamed over the final name, so a reader sees either
// no file or the whole file.
#pragma once

#include <filesystem>
#include <string>

namespace nuvexia::perception {

// Writes `bytes` to `path` whole or not at all. On failure returns false with
// the reason in `error` (when given); no temporary file is left behind.
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes,
                         std::string* error = nullptr);

}  // namespace nuvexia::perception
