// Parsing of URDF files.
#pragma once

#include <urdf_model/model.h>
#include <urdf_world/types.h>
#include <urdf_parser/urdf_parser.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace nuvexia::perception::toilet_status_points {

// The parsed model, or null when the file is missing, no regular file or
// malformed (urdfdom reports a malformed document on stderr). Never throws.
// The file is read here and urdfdom gets its text only: the path comes from a
// parameter and may hold a login, which urdfdom would print when it cannot
// open the file.
inline urdf::ModelInterfaceSharedPtr ParseUrdfFile(const std::string& path) {
  try {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return nullptr;
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return urdf::parseURDF(text);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace nuvexia::perception::toilet_status_points
