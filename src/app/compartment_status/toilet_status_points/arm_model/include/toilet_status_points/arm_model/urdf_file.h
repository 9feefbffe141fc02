// Parsing of URDF files.
#pragma once

#include <urdf_model/model.h>
#include <urdf_world/types.h>
#include <urdf_parser/urdf_parser.h>

#include <exception>
#include <string>

namespace nuvexia::perception::toilet_status_points {

// The parsed model, or null when the file is missing or malformed (urdfdom
// reports the reason on stderr). Never throws.
inline urdf::ModelInterfaceSharedPtr ParseUrdfFile(const std::string& path) {
  try {
    return urdf::parseURDFFile(path);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace nuvexia::perception::toilet_status_points
