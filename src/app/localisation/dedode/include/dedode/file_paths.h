// Small file-system helpers every file access of the localiser goes through.
#pragma once

#include <string>
#include <vector>

namespace nuvexia::perception::dedode {

// Folder and name joined with exactly one "/" between them. An empty name
// gives "", an empty folder gives the name unchanged.
std::string JoinPath(std::string folder, std::string name);

// True when `path` names an existing directory; false for anything else,
// including file-system errors.
bool IsDirectory(const std::string& path);

// Reads a headerless file of little-endian 32-bit floats into `values`
// (size / 4 of them; trailing bytes are ignored). False, with an ERROR line,
// when the file cannot be opened or read.
bool ReadBin(const std::string& path, std::vector<float>& values);

}  // namespace nuvexia::perception::dedode
